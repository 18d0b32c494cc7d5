#include "client/failure_hints.h"

#include <gtest/gtest.h>

#include "platform/socket.h"

namespace {

TEST(FailureHints, SocketErrorsAreToldInWordsForTheServer) {
  struct Row {
    int code;
    const char* headline;
    const char* hint;
  };
  for (const Row& row : {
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
    const CFailureText text = DescribeSocketError(row.code, "lab-pc:13217");
    EXPECT_EQ(text.headline, row.headline);
    EXPECT_NE(text.hint.find(row.hint), std::string::npos) << text.hint;
    // The number is kept for scripts, not shown as the headline.
    EXPECT_EQ(text.headline.find(std::to_string(row.code)), std::string::npos);
  }
}

TEST(FailureHints, UnknownSocketErrorKeepsTheSystemTextAndNamesTheServer) {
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
    if (*row.hint == '\0') {
      EXPECT_EQ(hint, "");
    } else {
      EXPECT_NE(hint.find(row.hint), std::string::npos) << hint;
    }
  }
}

TEST(FailureHints, RelayRefusalsSayWhatToDo) {
  EXPECT_NE(HintForRelayRefusal("2").find("scan"), std::string::npos);
  EXPECT_NE(HintForRelayRefusal("2250").find("AllowRelay"), std::string::npos);
  EXPECT_NE(HintForRelayRefusal("no relay to {X}: 2250").find("AllowRelay"), std::string::npos);
  EXPECT_FALSE(HintForRelayRefusal("10061,\"Connection refused\"").empty());
}

}  // namespace
