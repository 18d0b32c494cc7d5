/*
 * Turns client texts into command parameters, refusing any that cannot travel as one. Quoted texts
 * are checked for control bytes on the raw text and for length on the quoted form. Word texts are
 * checked byte by byte. Each refusal throws with an escaped, shortened copy of the text.
 */
#include "client/wire_parameter.h"

#include <algorithm>

#include "client/error.h"
#include "protocol/text_format.h"
#include "protocol/wire_limits.h"

namespace {

// Enough of the text to recognise it, escaped: it may hold the very bytes
// that must not reach a terminal.
std::string Shown(std::string_view text) {
  // At most 64 bytes are shown, and "..." marks that more followed.
  constexpr std::size_t kShownBytes = 64;
  const std::string_view head = text.substr(0, kShownBytes);
  std::string shown = EscapeForLog(head.data(), head.size());
  if (head.size() < text.size()) shown += "...";
  return shown;
}

[[noreturn]] void Refuse(std::string_view text, std::string_view what, const std::string& why) {
  throw Fernway::CError(std::string(what) + " \"" + Shown(text) +
                        "\" cannot be sent to a server: " + why);
}

// The length limit applies to the quoted form because quoting adds bytes and the server's limit
// counts what arrives. Control bytes are searched in the raw text.
std::string Checked(std::string_view text, std::string_view what, std::string parameter) {
  if (FindUnsendableByte(text) != std::string_view::npos) {
    Refuse(text, what, "it holds a line end or another control character");
  }
  if (parameter.size() > kLongestStringParameter) {
    Refuse(text, what,
           "it is too long (" + std::to_string(parameter.size()) +
               " bytes quoted; a server reads at most " + std::to_string(kLongestStringParameter) +
               ")");
  }
  return parameter;
}

// Only ASCII letters, digits and underscore count, so any byte above 127 is refused.
bool IsWordByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::string QuotedParameter(std::string_view text, std::string_view what) {
  return Checked(text, what, QuoteString(text));
}

std::string QuotedUnlessQuoted(std::string_view text, std::string_view what) {
  // A text that is already a string parameter is not quoted again, but it still passes the same
  // control-byte and length checks.
  if (IsStringParameter(text)) return Checked(text, what, std::string(text));
  return QuotedParameter(text, what);
}

std::string WordParameter(std::string_view text, std::string_view what) {
  // Empty text is refused as well.
  if (text.empty() || !std::all_of(text.begin(), text.end(), IsWordByte)) {
    Refuse(text, what, "only letters, digits and _ make a word");
  }
  return std::string(text);
}
