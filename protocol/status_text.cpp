#include "protocol/status_text.h"

#include <array>

#include "base/text.h"

namespace {

struct Words {
  StatusTextKind kind;
  std::string_view prefix;
};

constexpr std::array kWords = {
    Words{StatusTextKind::kProgramExitCode, "Program exited with code "},
    Words{StatusTextKind::kProgramSignal, "Program ended by signal "},
    Words{StatusTextKind::kProcessCreationError, "Process creation error no. "},
    Words{StatusTextKind::kInstallerResult, "Windows Installer error no. "},
};

// The number at the front of digits, and how many characters it took;
// nothing when it does not start with a digit, when it has a leading zero
// (the server writes none), or its digits do not fit 32 bits (a peer may
// send any number of them).
std::optional<std::uint32_t> LeadingNumber(std::string_view digits, std::size_t& taken) {
  std::uint64_t number = 0;
  taken = 0;
  if (digits.size() > 1 && digits[0] == '0' && IsDigit(digits[1])) return std::nullopt;
  while (taken < digits.size() && IsDigit(digits[taken])) {
    number = number * 10 + static_cast<std::uint64_t>(digits[taken] - '0');
    if (number > UINT32_MAX) return std::nullopt;
    ++taken;
  }
  if (taken == 0) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

}  // namespace

std::string FormatStatusText(StatusText text) {
  for (const Words& words : kWords) {
    if (words.kind == text.kind) return std::string(words.prefix) + std::to_string(text.number);
  }
  return std::string();
}

std::optional<StatusText> ParseStatusText(std::string_view text) {
  for (const Words& words : kWords) {
    if (text.substr(0, words.prefix.size()) != words.prefix) continue;
    const std::string_view rest = text.substr(words.prefix.size());
    std::size_t taken = 0;
    const std::optional<std::uint32_t> number = LeadingNumber(rest, taken);
    if (!number || taken != rest.size()) return std::nullopt;
    return StatusText{words.kind, *number};
  }
  return std::nullopt;
}

std::optional<StatusText> FindStatusText(std::string_view text) {
  std::optional<StatusText> first;
  std::size_t firstAt = std::string_view::npos;
  for (const Words& words : kWords) {
    for (std::size_t at = text.find(words.prefix); at != std::string_view::npos && at < firstAt;
         at = text.find(words.prefix, at + 1)) {
      std::size_t taken = 0;
      const std::optional<std::uint32_t> number =
          LeadingNumber(text.substr(at + words.prefix.size()), taken);
      if (!number) continue;
      first = StatusText{words.kind, *number};
      firstAt = at;
      break;
    }
  }
  return first;
}
