/*
 * Turns failures into a headline and a hint a user can act on. Socket codes are looked up in a
 * fixed table whose headline takes the HOST:PORT text. A server's text is matched against known
 * phrases and numbers in a fixed order: the first match gives the hint, and no match gives an
 * empty string. Unknown devices, relay refusals, lost contact and an empty discovery get their own
 * wording. The device list in an unknown-device hint is shown through PrintablePeerText and
 * bounded.
 */
#include "client/failure_hints.h"

#include <array>
#include <cstdint>
#include <optional>

#include "base/text.h"
#include "client/peer_text.h"
#include "platform/error_text.h"
#include "platform/socket.h"
#include "protocol/command_words.h"
#include "protocol/status_text.h"
#include "protocol/wire_limits.h"

namespace {

// One row per socket code: the headline names the peer through its "%s", and the hint says what to
// check.
struct SocketRow {
  int code;
  const char* headline;  // "%s" stands for HOST:PORT
  const char* hint;
};

// Searched front to back, and the first row with the code wins; both unreachable codes share one
// wording, as do the host-not-found and no-recovery codes.
constexpr std::array kSocketRows = {
    SocketRow{platform::kWsaEconnrefused, "no installation server listens on %s",
              "is the service running and the port open?"},
    SocketRow{platform::kWsaEtimedout, "%s did not answer in time",
              "is the computer switched on and reachable, and does no firewall drop the port?"},
    SocketRow{platform::kWsaEhostunreach, "no route to %s",
              "check the address and the network between this computer and the instrument"},
    SocketRow{platform::kWsaEnetunreach, "no route to %s",
              "check the address and the network between this computer and the instrument"},
    SocketRow{platform::kWsaEnetdown, "the network towards %s is down",
              "check this computer's network connection"},
    SocketRow{platform::kWsaHostNotFound, "the name of %s cannot be resolved",
              "check the host name, or give the server's address instead"},
    SocketRow{platform::kWsaTryAgain, "the name of %s cannot be resolved now",
              "the name server did not answer; try again, or give the server's address"},
    SocketRow{platform::kWsaNoRecovery, "the name of %s cannot be resolved",
              "check the host name, or give the server's address instead"},
    SocketRow{platform::kWsaEconnreset, "%s closed the connection",
              "the service may have stopped, or it does not take this computer (AllowedClients); "
              "its log says which"},
    SocketRow{platform::kWsaEconnaborted, "the connection to %s broke off",
              "the service may have stopped; try again when it runs"},
    SocketRow{platform::kWsaEaddrnotavail, "%s is not an address this computer can reach",
              "check the address"},
};

// Only the first "%s" is replaced, and a pattern without one comes back unchanged; "no route to
// %s" with "lab-pc:4000" gives "no route to lab-pc:4000".
std::string Fill(const char* pattern, const std::string& where) {
  std::string text = pattern;
  const std::size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, where);
  return text;
}

// A plain, case-sensitive substring test, so each phrase below must match the server's spelling
// exactly.
bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// The number stands on its own in the text, not inside a longer one.
bool Names(const std::string& text, const char* number) {
  // Each occurrence is tried in turn, resuming one byte after the last. In "error 21603, then
  // 1603" the first "1603" has a digit before it and fails, while the second stands alone and
  // matches; "16030" alone never matches.
  const std::string wanted = number;
  for (std::size_t at = text.find(wanted); at != std::string::npos;
       at = text.find(wanted, at + 1)) {
    const bool before = at == 0 || !IsDigit(text[at - 1]);
    const std::size_t end = at + wanted.size();
    const bool after = end >= text.size() || !IsDigit(text[end]);
    if (before && after) return true;
  }
  return false;
}

// Any number not listed falls to the generic hint that points to the service's log.
std::string ProcessCreationHint(std::uint32_t code) {
  switch (code) {
    case 2:
    case 3:
      return "the program or its interpreter was not found on the instrument computer: check the "
             "package's file name and, for a script, its first line (#!)";
    case 5:
      return "access denied: the file is not executable, or the service may not run it";
    case 193:
      return "the file is not a program for this system (another processor or not a program "
             "at all): build the package for the instrument computer";
    case 267:
      return "the working directory does not exist: check the transfer directory";
    default:
      return "the program could not be started; the service's log names the reason";
  }
}

}  // namespace

// An unknown code still gets a headline, "HOST:PORT: " followed by the system's text, but an empty
// hint.
CFailureText DescribeSocketError(int code, const std::string& where) {
  for (const SocketRow& row : kSocketRows) {
    if (row.code == code) return {Fill(row.headline, where), row.hint};
  }
  return {where + ": " + platform::SystemErrorText(code), std::string()};
}

// The tests run in order and the first hit wins, so a text naming several things gets the hint of
// the earliest test; nothing matched gives an empty string.
std::string HintForServerText(const std::string& text) {
  // Texts this client refused to send (client/wire_parameter.cpp).
  if (Contains(text, "cannot be sent to a server: it holds a line end")) {
    // Refusals raised on this side, before anything is sent, are recognised by their own wording.
    return "a line end or control character in a device id or name would end the command "
           "early on the server: take it out (a stored package with such an entry name has to "
           "be uploaded again)";
  }
  if (Contains(text, "cannot be sent to a server: it is too long")) {
    return "a server reads a device id or name of at most " +
           std::to_string(kLongestStringParameter - 2) +
           " bytes (a double quote counts twice): use a shorter one";
  }
  if (Contains(text, "cannot be sent to a server: only letters")) {
    return "give the scan mode as one word: ALL, DALL, EXTERN or DEXTERN";
  }
  // A data file beyond the one size limit (client/package_files.cpp).
  if (Contains(text, "bytes; a server takes at most")) {
    // Matches the refusal of oversized data raised before a transfer, whose message carries this
    // phrase.
    return "a server takes a data file of at most 2 GiB: split the payload into several "
           "packages, or put the file on the instrument computer another way and install it "
           "with --data-on-server";
  }
  // A text read as a program's exit code, signal or start failure returns here, even when its
  // number is one of those tested below; only an installer result goes on to the phrase and number
  // tests.
  if (const std::optional<StatusText> status = FindStatusText(text); status) {
    switch (status->kind) {
      case StatusTextKind::kProgramExitCode:
        return "the program reported a failure with its exit code; what the code means is up "
               "to the program (its documentation or its log on the instrument computer)";
      case StatusTextKind::kProgramSignal:
        return "the program was killed before it finished; run it by hand on the instrument "
               "computer to see why";
      case StatusTextKind::kProcessCreationError:
        return ProcessCreationHint(status->number);
      case StatusTextKind::kInstallerResult:
        break;  // by its number, below, as other servers' texts name it
    }
  }
  if (Contains(text, "package signature missing")) {
    return "the server takes only signed packages (TrustedPackageKeys): sign the package "
           "(vornpkg sign) and send its .sig with it";
  }
  if (Contains(text, "package not signed by a trusted key")) {
    return "the signature is not by a key the server trusts, or the package changed after it "
           "was signed: check it with vornpkg verify, then sign it again with a trusted key";
  }
  // The full-disk phrases are tried before "error in writing", so a write failure that names a
  // full disk gets the disk hint.
  if (Contains(text, "No space left on device") || Contains(text, "not enough space") ||
      Contains(text, "disk is full")) {
    return "the instrument computer's disk is full: free space on the disk of its transfer "
           "directory (SoftwareInstallationPath) and send the package again";
  }
  if (Contains(text, "error in writing")) {
    return "the server could not write the package to its transfer directory "
           "(SoftwareInstallationPath): check the free space and the rights there; the "
           "service's log names the reason";
  }
  if (Contains(text, "Device not available")) {
    return "the server has no device of that id: vornctl devices HOST lists its device ids";
  }
  if (Contains(text, "No Device ID selected")) {
    return "the command needs a device: select one first (--device)";
  }
  if (Contains(text, "invalid Device Group")) {
    return "the server does not take that device group name: check --group";
  }
  if (Contains(text, "too many equipment numbers")) {
    return "ask for fewer equipment numbers at a time (--equipment)";
  }
  // Both refusals get one hint: behind a block refused for its checksum, the window's later blocks
  // are refused for their offset.
  if (Contains(text, "invalid checksum") || Contains(text, "unexpected offset value")) {
    return "the package was damaged on its way: send it again; if it happens again, check the "
           "network (--window 1 sends one block at a time)";
  }
  if (Contains(text, "Package Description") || Contains(text, "Invalid stream")) {
    return "the server cannot read the package description: check it with vornpkg show, or "
           "make it again with vornpkg create";
  }
  // "' specified" is a loose match: any text with a quote just before " specified" gets the
  // container hint.
  if (Contains(text, "Specified M&K Installer file not found") ||
      Contains(text, "Specified MKI package not found") || Contains(text, "' specified")) {
    return "the container or its entry is not on the server: send the container again and "
           "check the entry's name (vornpkg list)";
  }
  if (Contains(text, "Can not read binary stream")) {
    return "the server could not read the container's entry: send the container again "
           "(vornpkg list checks it)";
  }
  if (Contains(text, "System Reboot Failed")) {
    return "the instrument computer did not restart: check the service's RebootCommand and "
           "its rights, or restart the computer by hand";
  }
  if (Contains(text, "could not open file") || Contains(text, "Can not write binary stream")) {
    return "the server could not create the package's file: with RestrictTransfers a file "
           "name must stay inside the transfer directory; otherwise check that the directory "
           "exists and is writable";
  }
  // The installer numbers go through Names, so 1618 inside a longer number such as 16180 does not
  // match.
  if (Names(text, "1618") || Contains(text, "Another installation is still in progress") ||
      Contains(text, "Another executable is still running")) {
    return "another installation is running on the instrument computer; wait until it has "
           "finished and try again";
  }
  if (Names(text, "1603")) {
    return "fatal error during installation; the Windows Installer log (%TEMP%\\MSI*.log) and "
           "the Application event log of the instrument computer say why";
  }
  if (Names(text, "1633")) {
    return "this package is not for this platform (processor or language): use the package "
           "built for the instrument computer";
  }
  if (Names(text, "1638")) {
    return "another version of this product is already installed: remove it first, or build "
           "the package as an upgrade";
  }
  // Either number gets the reboot hint.
  if (Names(text, "3010") || Names(text, "1641")) {
    return "the installation needs a reboot of the instrument computer "
           "(vornctl reboot HOST --device ID)";
  }
  if (Contains(text, "Unsupported package type") || Contains(text, "Unsupported exec type")) {
    return "the server does not install packages of this type: check the package's type "
           "(vornpkg show)";
  }
  return std::string();
}

// Lost contact never claims a failure: the headline says the outcome is unknown, and the hint
// points to where it can be checked.
CFailureText DescribeLostContact(const std::string& where) {
  return {"lost contact with " + where +
              "; the outcome is unknown - check the instrument computer before retrying",
          "the installation may still be running there: its service's log, or the version the "
          "device reports, tells how it ended; is the service still running?"};
}

// With no catalogue, the hint is the one for "Device not available". Otherwise at most 20 names
// are listed, each through PrintablePeerText with 64, so 25 devices show 20 names and ", ...".
std::string HintForUnknownDevice(const std::string& device,
                                 const std::vector<std::string>& devices) {
  if (devices.empty()) return HintForServerText("Device not available");
  // A catalogue is the server's text: shown bounded and printable.
  constexpr std::size_t kShownDevices = 20;
  std::string list;
  for (std::size_t i = 0; i < devices.size() && i < kShownDevices; ++i) {
    if (!list.empty()) list += ", ";
    list += PrintablePeerText(devices[i], 64);
  }
  if (devices.size() > kShownDevices) list += ", ...";
  return "the server has no device " + PrintablePeerText(device, 64) + "; its devices are: " + list;
}

// An answer equal to a relay refusal word, or one holding a known phrase, picks its hint; any
// answer matching neither test is taken as a target the relay could not reach.
std::string HintForRelayRefusal(const std::string& answer) {
  if (answer == wire::kRelayTargetUnknown ||
      Contains(answer, "not found by that server's last scan")) {
    return "the relaying server's last scan did not find that server: run vornctl scan on the "
           "relaying server first, and check the VORN id";
  }
  if (answer == wire::kRelayRefused || Contains(answer, ": 2250")) {
    return "the relaying server does not relay (AllowRelay is 0), not for this computer, or not "
           "this far: at most 4 servers relay one session, each of them once";
  }
  return "the relaying server could not reach that server: is its service running?";
}

// The hint for a discovery that found no server: this computer's own service is not asked, so it
// suggests identifying it directly.
std::string HintForNoServerFound() {
  return "this computer's own service is not asked; try: vornctl identify 127.0.0.1";
}
