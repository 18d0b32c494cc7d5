/*
 * Checks the texts the client shows when things fail. DescribeSocketError turns a socket error
 * code and a server name into a headline and a hint, HintForServerText finds a hint for a server's
 * error entry, and further helpers cover an unknown device, lost contact and a refused relay. Most
 * checks look for a key part of a text rather than the whole text, so the wording around it can
 * change. One table lists the execution error details the service can queue, using the shared
 * message constants where they exist, so that a changed server text fails here.
 */
#include "client/failure_hints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install/package_container.h"
#include "install/package_description.h"
#include "install/package_signature.h"
#include "install/transfer_restriction.h"
#include "platform/socket.h"

namespace {

TEST(FailureHints, SocketErrorsAreToldInWordsForTheServer) {
  struct Row {
    int code;
    const char* headline;
    const char* hint;
  };
  for (const Row& row : {
           // Host unreachable and network unreachable share one headline and hint; only a key part
           // of each hint is checked.
           Row{platform::kWsaEconnrefused, "no installation server listens on lab-pc:13217",
               "is the service running and the port open?"},
           Row{platform::kWsaEtimedout, "lab-pc:13217 did not answer in time", "firewall"},
           Row{platform::kWsaEhostunreach, "no route to lab-pc:13217", "check the address"},
           Row{platform::kWsaEnetunreach, "no route to lab-pc:13217", "check the address"},
           Row{platform::kWsaHostNotFound, "the name of lab-pc:13217 cannot be resolved",
               "host name"},
           Row{platform::kWsaEconnreset, "lab-pc:13217 closed the connection", "AllowedClients"},
       }) {
    SCOPED_TRACE(row.code);
    // SCOPED_TRACE above puts the code into any failure message from this row.
    const CFailureText text = DescribeSocketError(row.code, "lab-pc:13217");
    EXPECT_EQ(text.headline, row.headline);
    EXPECT_NE(text.hint.find(row.hint), std::string::npos) << text.hint;
    // The number is kept for scripts, not shown as the headline.
    EXPECT_EQ(text.headline.find(std::to_string(row.code)), std::string::npos);
  }
}

TEST(FailureHints, UnknownSocketErrorKeepsTheSystemTextAndNamesTheServer) {
  // An unlisted code gets the server name, a colon and a blank, then at least one more character
  // of the system's own text.
  const CFailureText text = DescribeSocketError(platform::kWsaEmfile, "lab-pc:13217");
  EXPECT_EQ(text.headline.rfind("lab-pc:13217: ", 0), 0u) << text.headline;
  EXPECT_GT(text.headline.size(), std::string("lab-pc:13217: ").size());
}

TEST(FailureHints, ServerTextsGetTheirHint) {
  struct Row {
    const char* text;
    const char* hint;  // a part of the expected hint; empty: none
  };
  for (const Row& row : {
           // The last rows show that installer results are matched as whole numbers, so 16030
           // yields no hint although it starts with 1603.
           Row{"Program exited with code 3", "exit code"},
           Row{"Process creation error no. 2", "not found"},
           Row{"Process creation error no. 3", "not found"},
           Row{"Process creation error no. 5", "access denied"},
           Row{"Process creation error no. 193", "not a program for this system"},
           Row{"Install failed with error 1603", "fatal error"},
           Row{"Installation failed: 1618", "another installation"},
           Row{"Another executable is still running.", "another installation"},
           Row{"Install failed: 1633", "not for this platform"},
           Row{"Install failed: 1638", "another version"},
           Row{"3010", "reboot"},
           Row{"1641", "reboot"},
           Row{"package signature missing", "vornpkg sign"},
           Row{"package not signed by a trusted key", "vornpkg verify"},
           Row{"could not open file", "RestrictTransfers"},
           Row{"Could not write 'x': No space left on device", "disk is full"},
           Row{"Install failed: invalid version (Unsupported package type)", "type"},
           // Numbers inside longer numbers are not installer results.
           Row{"Install failed: 16030", ""},
           Row{"", ""},
       }) {
    SCOPED_TRACE(row.text);
    const std::string hint = HintForServerText(row.text);
    // An empty expected part means no hint at all, so the check is for an empty string rather than
    // a substring.
    if (*row.hint == '\0') {
      EXPECT_EQ(hint, "");
    } else {
      EXPECT_NE(hint.find(row.hint), std::string::npos) << hint;
    }
  }
}

// Every -2xx entry the service queues, as a client reads it, has a hint, or
// the reason why none would help. A text the service changes lands here.
TEST(FailureHints, EveryExecutionErrorOfTheServiceHasAHintOrAReason) {
  struct Row {
    std::string detail;  // after "-2xx,\"<meaning>;"
    const char* hint;    // a part of the hint; nullptr: none, for the reason given
    const char* reason = "";
  };
  const std::vector<Row> rows = {
      {"No Device ID selected", "--device"},
      {"invalid Device Group", "--group"},
      {"too many equipment numbers", "--equipment"},
      {"Device not available", "vornctl devices"},
      {"error in writing file", "SoftwareInstallationPath"},
      {"error in writing file: No space left on device", "disk is full"},
      {"error in writing package file: No space left on device", "disk is full"},
      {"error in writing package file", "free space"},
      {kCannotWriteSidecar, "free space"},
      {kCannotOpenFile, "RestrictTransfers"},
      {"invalid checksum", "send it again"},
      {"unexpected offset value", "send it again"},
      {kNotAPackageDescription, "vornpkg"},
      {kWrongVersion, "vornpkg"},
      {kNotAPackageDescriptionOrCorrupted, "vornpkg"},
      {kInvalidPackageDescription, "vornpkg"},
      {kInvalidStream, "vornpkg"},
      {kContainerNotFound, "send the container again"},
      {kContainerPackageNotFound, "vornpkg list"},
      {"No '...::<Productname>' specified", "entry"},
      {"No '<filename>::...' specified", "entry"},
      {kCannotWritePayload, "writable"},
      {kCannotReadPayload, "send the container again"},
      {kSignatureMissing, "vornpkg sign"},
      {kNotSignedByTrustedKey, "vornpkg verify"},
      {"Another installation is still in progress", "another installation"},
      {"Another executable is still running.", "another installation"},
      {"Install failed: invalid version (Unsupported exec type)", "type"},
      {"Install failed: invalid version (Unsupported package type)", "type"},
      {"System Reboot Failed.", "RebootCommand"},
      {"", nullptr, "-200 without a detail: a device step failed, and only its log says which"},
      {"Command not allowed in this state", nullptr,
       "challenge of a device's own update protocol, which vornctl does not use"},
      {"Command not allowed in current state or parameter is invalid", nullptr,
       "the same protocol's response"},
      {"Preset not possible", nullptr, "the same protocol's preset"},
      {"Operating Time not available", nullptr, "a fact the device may not have; nothing to do"},
      {"MAC address not available", nullptr, "a fact the device may not have; nothing to do"},
      {"transfer is already open", nullptr,
       "only a tool that breaks the protocol's order sees it; vornctl never does"},
      {"transfer of data without description is not possible", nullptr, "the same"},
      {"transfer of data was not opened", nullptr, "the same"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.detail);
    // Builds the entry as a client reads it: code -200, then in double quotes the meaning, with
    // ';' and the detail only when there is one.
    const std::string entry =
        "-200,\"Execution error" + (row.detail.empty() ? "" : ";" + row.detail) + "\"";
    const std::string hint = HintForServerText(entry);
    if (row.hint == nullptr) {
      // The reason is printed only when a hint appears where none is wanted.
      EXPECT_EQ(hint, "") << row.reason;
    } else {
      EXPECT_NE(hint.find(row.hint), std::string::npos) << hint;
    }
  }
  // A scan's parameter out of range: vornctl checks its options before it asks.
  EXPECT_EQ(HintForServerText("-224,\"Illegal parameter value\""), "");
}

TEST(FailureHints, UnknownDeviceNamesTheServersDevices) {
  // The catalogue entries are listed in order, separated by comma and blank.
  EXPECT_EQ(HintForUnknownDevice("9", {"1234.5678.02", "__TRL_Tool__"}),
            "the server has no device 9; its devices are: 1234.5678.02, __TRL_Tool__");
  // An unreadable catalogue still says where to look.
  EXPECT_NE(HintForUnknownDevice("9", {}).find("vornctl devices"), std::string::npos);
  // A hostile catalogue is cut and made printable.
  const std::string hint = HintForUnknownDevice("9", std::vector<std::string>(100, "\x1b[2J"));
  EXPECT_EQ(hint.find('\x1b'), std::string::npos) << hint;
  EXPECT_NE(hint.find(", ..."), std::string::npos);
}

TEST(FailureHints, LostContactSaysTheOutcomeIsUnknown) {
  const CFailureText text = DescribeLostContact("lab-pc:13217");
  // All four checks look for parts, so the headline must name the server, say the outcome is
  // unknown and say what to check first.
  EXPECT_NE(text.headline.find("lost contact with lab-pc:13217"), std::string::npos);
  EXPECT_NE(text.headline.find("outcome is unknown"), std::string::npos);
  EXPECT_NE(text.headline.find("check the instrument computer before retrying"), std::string::npos);
  EXPECT_NE(text.hint.find("may still be running"), std::string::npos);
}

TEST(FailureHints, RelayRefusalsSayWhatToDo) {
  // A bare code and the same code at the end of a longer text lead to the same hint, and a code
  // followed by a quoted system text still gets some hint.
  EXPECT_NE(HintForRelayRefusal("2").find("scan"), std::string::npos);
  EXPECT_NE(HintForRelayRefusal("2250").find("AllowRelay"), std::string::npos);
  EXPECT_NE(HintForRelayRefusal("no relay to {X}: 2250").find("AllowRelay"), std::string::npos);
  EXPECT_FALSE(HintForRelayRefusal("10061,\"Connection refused\"").empty());
}

}  // namespace
