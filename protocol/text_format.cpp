/*
 * Quotes, unquotes and splits string parameters and list answers, and escapes raw session bytes
 * for the log. QuoteString and UnquoteString undo each other for double quotes, and
 * IsStringParameter accepts either kind of quote. EscapeForLog copies runs of printable bytes
 * whole and escapes only the bytes between them.
 */
#include "protocol/text_format.h"

std::string QuoteString(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  for (char c : text) {
    // Each inner quote is written twice, so a"b becomes "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::size_t FindUnsendableByte(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) return i;
  }
  return std::string_view::npos;
}

bool IsStringParameter(std::string_view text) {
  if (text.size() < 2) return false;
  const char quote = text.front();
  if ((quote != '"' && quote != '\'') || text.back() != quote) return false;
  const std::string_view inner = text.substr(1, text.size() - 2);
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] != quote) continue;
    // A quote that is last in the inner text, or is not followed by a second one, ends the
    // parameter early, so "a"b" is rejected.
    if (i + 1 == inner.size() || inner[i + 1] != quote) return false;
    ++i;
  }
  return true;
}

std::string UnquoteString(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::string(text);
  const std::string_view inner = text.substr(1, text.size() - 2);
  std::string unquoted;
  unquoted.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size(); ++i) {
    unquoted += inner[i];
    // Skips the second quote of a pair, so "a""b" gives a"b; a lone inner quote is kept.
    if (inner[i] == '"' && i + 1 < inner.size() && inner[i + 1] == '"') ++i;
  }
  return unquoted;
}

std::vector<std::string> SplitCatalog(const std::string& catalog) {
  std::vector<std::string> entries;
  std::size_t at = 0;
  while (at < catalog.size()) {
    std::size_t end = catalog.find(',', at);
    // For a quoted entry the comma search starts after the next quote, so "x,y","z" splits into
    // x,y and z. Without a closing quote the entry runs to the end.
    if (catalog[at] == '"') {
      const std::size_t close = catalog.find('"', at + 1);
      end = close == std::string::npos ? std::string::npos : catalog.find(',', close);
    }
    std::string entry = catalog.substr(at, end == std::string::npos ? end : end - at);
    if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"') {
      entry = entry.substr(1, entry.size() - 2);
    }
    entries.push_back(entry);
    // A trailing comma adds no empty entry: at then equals the size and the loop stops.
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return entries;
}

namespace {

bool NeedsEscape(unsigned char b) { return b < 0x20 || b == 0x7F || b == '\\'; }

// U+0080..U+009F in UTF-8: controls too for a terminal that reads the log as
// UTF-8 (U+009B starts an escape sequence like ESC [). High bytes otherwise
// stay as they are: ANSI text is logged as it came.
bool IsUtf8Control(const char* bytes, std::size_t at, std::size_t length) {
  // The length check comes before bytes[at + 1] is read. A lone 0xC2 as the last byte is no
  // control and is copied like any other high byte.
  return static_cast<unsigned char>(bytes[at]) == 0xC2 && at + 1 < length &&
         static_cast<unsigned char>(bytes[at + 1]) >= 0x80 &&
         static_cast<unsigned char>(bytes[at + 1]) <= 0x9F;
}

}  // namespace

// Runs of printable bytes are copied whole: every request and answer of a
// session passes through here.
std::string EscapeForLog(const char* bytes, std::size_t length) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(length + 8);
  std::size_t i = 0;
  while (i < length) {
    std::size_t run = i;
    while (run < length && !NeedsEscape(static_cast<unsigned char>(bytes[run])) &&
           !IsUtf8Control(bytes, run, length)) {
      ++run;
    }
    out.append(bytes + i, run - i);
    if (run == length) break;
    const auto b = static_cast<unsigned char>(bytes[run]);
    // Both bytes of a two-byte control are written in hex, so C2 9B becomes \xC2\x9B, and the scan
    // resumes after them.
    if (IsUtf8Control(bytes, run, length)) {
      const auto c = static_cast<unsigned char>(bytes[run + 1]);
      const char hex[] = {'\\', 'x', 'C', '2', '\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
      out.append(hex, sizeof hex);
      i = run + 2;
      continue;
    }
    switch (b) {
      case '\\':
        out += "\\\\";
        break;
      case 0:
        out += "\\0";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        const char hex[] = {'\\', 'x', kHex[b >> 4], kHex[b & 0xF]};
        out.append(hex, sizeof hex);
      }
    }
    i = run + 1;
  }
  return out;
}
