#include "client/failure_hints.h"

#include <array>
#include <cstdlib>

#include "base/text.h"
#include "platform/error_text.h"
#include "platform/socket.h"
#include "protocol/command_words.h"

namespace {

struct SocketRow {
  int code;
  const char* headline;  // "%s" stands for HOST:PORT
  const char* hint;
};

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

std::string Fill(const char* pattern, const std::string& where) {
  std::string text = pattern;
  const std::size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, where);
  return text;
}

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// The number stands on its own in the text, not inside a longer one.
bool Names(const std::string& text, const char* number) {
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

// The decimal number behind prefix in text; -1 when there is none.
long NumberAfter(const std::string& text, const char* prefix) {
  const std::size_t at = text.find(prefix);
  if (at == std::string::npos) return -1;
  const char* digits = text.c_str() + at + std::char_traits<char>::length(prefix);
  if (!IsDigit(*digits)) return -1;
  return std::strtol(digits, nullptr, 10);
}

std::string ProcessCreationHint(long code) {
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

CFailureText DescribeSocketError(int code, const std::string& where) {
  for (const SocketRow& row : kSocketRows) {
    if (row.code == code) return {Fill(row.headline, where), row.hint};
  }
  return {where + ": " + platform::SystemErrorText(code), std::string()};
}

std::string HintForServerText(const std::string& text) {
  if (const long code = NumberAfter(text, "Program exited with code "); code >= 0) {
    return "the program reported a failure with its exit code; what the code means is up to "
           "the program (its documentation or its log on the instrument computer)";
  }
  if (Contains(text, "Program ended by signal")) {
    return "the program was killed before it finished; run it by hand on the instrument "
           "computer to see why";
  }
  if (const long code = NumberAfter(text, "Process creation error no. "); code >= 0) {
    return ProcessCreationHint(code);
  }
  if (Contains(text, "package signature missing")) {
    return "the server takes only signed packages (TrustedPackageKeys): sign the package "
           "(vornpkg sign) and send its .sig with it";
  }
  if (Contains(text, "package not signed by a trusted key")) {
    return "the signature is not by a key the server trusts, or the package changed after it "
           "was signed: check it with vornpkg verify, then sign it again with a trusted key";
  }
  if (Contains(text, "No space left on device") || Contains(text, "not enough space") ||
      Contains(text, "disk is full")) {
    return "the instrument computer's disk is full: free space in the transfer directory and "
           "send the package again";
  }
  if (Contains(text, "could not open file") || Contains(text, "Can not write binary stream")) {
    return "the server could not create the package's file: with RestrictTransfers a file "
           "name must stay inside the transfer directory; otherwise check that the directory "
           "exists and is writable";
  }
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

std::string HintForRelayRefusal(const std::string& answer) {
  if (answer == wire::kRelayTargetUnknown ||
      Contains(answer, "not found by that server's last scan")) {
    return "the relaying server's last scan did not find that server: run vornctl scan on the "
           "relaying server first, and check the VORN id";
  }
  if (answer == wire::kRelayRefused || Contains(answer, ": 2250")) {
    return "the relaying server does not relay (AllowRelay is 0), or not for this computer";
  }
  return "the relaying server could not reach that server: is its service running?";
}

std::string HintForNoServerFound() {
  return "this computer's own service is not asked; try: vornctl identify 127.0.0.1";
}
