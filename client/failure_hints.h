#pragma once
// What a person reads when something fails: what happened, in words, and
// what to do next. One table serves every tool (vornctl's commands, the web
// console, and through vornctl's JSON the Ansible collection), so a failure
// reads the same wherever it is met.

#include <string>
#include <vector>

struct CFailureText {
  std::string headline;  // what happened
  std::string hint;      // what to do next; empty when the table knows nothing better
};

// A socket failure with its Winsock number, told for the server at `where`
// (HOST:PORT): "no installation server listens on HOST:PORT" rather than
// the system's text for 10061. Numbers the table does not know keep the
// system's text as the headline.
CFailureText DescribeSocketError(int code, const std::string& where);

// The hint for a text the server reported (an error entry or the status
// text of a failed installation): program exit codes, process creation
// errors, Windows Installer results, signature and transfer refusals, a
// full disk; also a text this client refused to send. Empty when the text
// names nothing the table knows.
std::string HintForServerText(const std::string& text);

// The connection to the server at `where` broke after the installation may
// have begun: its program may still be running there.
CFailureText DescribeLostContact(const std::string& where);

// The hint for a selection the server refused ("Device not available"):
// the device ids the server has, from its catalogue (empty when it could
// not be read).
std::string HintForUnknownDevice(const std::string& device,
                                 const std::vector<std::string>& devices);

// The hint for a relay refusal: the relaying server's answer to
// "DIAG:VORN:CONN?" ("2", "2250", or code,"text"), alone or in a message
// that quotes it.
std::string HintForRelayRefusal(const std::string& answer);

// The hint when a discovery found no server: the answers of this computer's
// own service are left out of every discovery, so on the instrument computer
// itself nothing answers.
std::string HintForNoServerFound();
