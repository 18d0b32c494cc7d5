#pragma once
// The state words of the progress answer ("DIAG:UPD:PROG?" is answered
// percent,WORD,"text"). The numbers are the client's: callbacks and results
// give them, and TRAN, RUN and INST (below ERR) are the states that are not
// final. TRAN is the client's own while it sends; a server never answers it.

#include <optional>
#include <string_view>

enum class ProgressState : int {
  kTran = 0,
  kRun = 1,
  kInst = 2,
  kErr = 3,
  kSucc = 4,
  kBoot = 5,
};

// What a server answers for a state it has no word for; no client takes it.
inline constexpr std::string_view kUndefinedProgressWord = "UNDEF";

// "TRAN" ... "BOOT"; nullptr for a number that is not a state.
const char* ProgressStateWord(ProgressState state);

// The state of a word as a server spells it; lower case letters count as
// upper case, anything else (blanks included) must match exactly.
std::optional<ProgressState> ParseProgressStateWord(std::string_view word);
