/*
 * Helpers that the tools wrap around session calls. One parses a host spec, one flattens a library
 * message to a single line, one asks a server to relay with a longer answer time-out, and one
 * selects a device and confirms the selection through the error queue.
 */
#include "client/tool_session.h"

#include <algorithm>
#include <cstdlib>

#include "platform/system_info.h"
#include "protocol/command_words.h"

// The last colon splits, so "a:b:80" gives host "a:b" and port 80. Text without a colon keeps
// kDataPort and fails only when empty. The port must be 1 to 5 digits with a value from 1 to
// 65535, so "h:0" and "h:65536" both fail.
bool ParseHostAndPort(const std::string& text, HostAndPort& result) {
  result = HostAndPort{};
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    result.host = text;
    return !text.empty();
  }
  result.host = text.substr(0, colon);
  const std::string port = text.substr(colon + 1);
  if (result.host.empty() || port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const unsigned long value = std::strtoul(port.c_str(), nullptr, 10);
  if (value == 0 || value > 65535) return false;
  result.port = static_cast<std::uint16_t>(value);
  return true;
}

// Trailing CR, LF and spaces go first, then inner line ends become spaces: "a\r\nb\r\n" gives "a
// b".
std::string OneLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

std::string AskForRelay(CSocketSession& session, const std::string& to) {
  const std::uint32_t timeoutMs = session.GetTimeout();
  // The time-out is only ever raised here, never shortened, and the old value is set back after
  // the answer.
  session.SetTimeout(std::max(timeoutMs, kRelayAnswerTimeoutMs));
  // The origin travels along the chain unchanged; this computer's name
  // tells the servers' logs who asked.
  std::string answer = session.RequestRelay(platform::HostName(), to);
  session.SetTimeout(timeoutMs);
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
  // An empty result means the relay opened. Anything else is the server's refusal with its line
  // ends cut.
  return answer == wire::kRelayOpened ? std::string() : answer;
}

void SelectChecked(CSocketSession& session, const std::string& device) {
  session.Select(device);
  session.CheckError();
}
