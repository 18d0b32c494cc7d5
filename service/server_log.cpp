#include "service/server_log.h"

#include "base/log.h"

namespace {

// Digits of value in base (10 or 16, upper case), written backwards from the
// end of buffer, as %u and %X print them.
template <std::size_t N>
std::string_view Digits(unsigned value, unsigned base, char (&buffer)[N]) {
  static_assert(N >= 2 * sizeof(unsigned) + 2, "room for every digit of an unsigned");
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::size_t first = N;
  do {
    buffer[--first] = kDigits[value % base];
    value /= base;
  } while (value != 0);
  return std::string_view(buffer + first, N - first);
}

}  // namespace

// No lock: the line is formatted on the caller's stack and handed to the
// log's writer, which keeps lines whole and in order.
void CServerLog::Write(const char* format, std::va_list args) const {
  WriteLogLine(name_.c_str(), format, args);
}

void CServerLog::WriteParts(std::initializer_list<std::string_view> parts) const {
  WriteLogText(name_.c_str(), parts, platform::DebugPriority::kInformation);
}

void CServerLog::Traffic(unsigned socket, bool incoming, std::string_view escaped) const {
  char buffer[16];
  WriteParts({"Socket[", Digits(socket, 16, buffer), incoming ? "] >> " : "] << ", escaped});
}

void CServerLog::Datagram(std::string_view address, unsigned port, bool incoming,
                          std::string_view text) const {
  char buffer[16];
  WriteParts({address, ":", Digits(port, 10, buffer), incoming ? " >> [" : " << [", text, "]"});
}
