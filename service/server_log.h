#pragma once

#include <cstdarg>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

// The server's log lines, "<name>: <message>". The two written for every
// request and every datagram are put together from their parts instead of
// through a format, since formatting them shows; they read as their formats
// "Socket[%X] >> %s" and "%s:%u >> [%s]" would have them.
class CServerLog {
 public:
  explicit CServerLog(std::string name) : name_(std::move(name)) {}

  void Write(const char* format, std::va_list args) const;
  // A request (incoming) or an answer, already escaped.
  void Traffic(unsigned socket, bool incoming, std::string_view escaped) const;
  void Datagram(std::string_view address, unsigned port, bool incoming,
                std::string_view text) const;

 private:
  void WriteParts(std::initializer_list<std::string_view> parts) const;

  std::string name_;
};
