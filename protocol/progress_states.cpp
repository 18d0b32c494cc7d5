/*
 * Maps ProgressState numbers to their wire words and back through one table whose positions are
 * the enum values, so the order of kStateWords must follow the enum.
 */
#include "protocol/progress_states.h"

#include <array>
#include <cstddef>

namespace {

constexpr std::array<const char*, 6> kStateWords = {"TRAN", "RUN", "INST", "ERR", "SUCC", "BOOT"};

}  // namespace

const char* ProgressStateWord(ProgressState state) {
  const auto index = static_cast<int>(state);
  if (index < 0 || index >= static_cast<int>(kStateWords.size())) return nullptr;
  return kStateWords[static_cast<std::size_t>(index)];
}

std::optional<ProgressState> ParseProgressStateWord(std::string_view word) {
  for (std::size_t state = 0; state < kStateWords.size(); ++state) {
    const std::string_view known = kStateWords[state];
    // Lengths must match before letters are compared case-folded: "run" folds to "RUN" and gives
    // index 1, while "UNDEF" matches no entry and yields nullopt.
    if (known.size() != word.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < word.size() && same; ++i) {
      char c = word[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      same = c == known[i];
    }
    if (same) return static_cast<ProgressState>(state);
  }
  return std::nullopt;
}
