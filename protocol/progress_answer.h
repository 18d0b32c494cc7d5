#pragma once
// The answer to "DIAG:UPD:PROG?": percent, state word and status text,
// percent,WORD,"text" with the text's inner quotes doubled. The server
// writes it and the client reads it here, so both agree on every byte.

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/progress_states.h"

struct ProgressAnswer {
  int percent = 0;
  ProgressState state = ProgressState::kTran;
  std::string text;
};

enum class ProgressAnswerFault {
  kNone,
  kSyntax,          // fewer than two commas
  kUndefinedState,  // a state word no client knows (UNDEF included)
};

// Reads an answer as it came (its line end still on). A percent that is
// missing reads as 0 and one beyond an int is held at the nearest end. On a
// fault, answer holds nothing worth reading.
ProgressAnswerFault ReadProgressAnswer(const std::string& text, ProgressAnswer& answer);

// The answer without its line end: percent,WORD,"text".
std::string FormatProgressAnswer(std::uint32_t percent, std::string_view stateWord,
                                 std::string_view text);

// The status text without its quotes: everything up to the first quote and
// from the last one on is dropped, and doubled quotes at the front of the
// text count as one. Without any quote the text stays as it is.
std::string UnquoteProgressText(std::string text);
