#include "protocol/progress_answer.h"

#include <climits>
#include <cstdlib>

#include "protocol/text_format.h"

namespace {

// The leading number as "%d" reads it (blanks, a sign, digits), but held
// at INT_MIN or INT_MAX instead of overflowing: a server may say anything.
int LeadingPercent(const std::string& text) {
  const char* const start = text.c_str();
  char* end = nullptr;
  const long long number = std::strtoll(start, &end, 10);
  if (end == start) return 0;
  return number > INT_MAX ? INT_MAX : number < INT_MIN ? INT_MIN : static_cast<int>(number);
}

}  // namespace

std::string UnquoteProgressText(std::string text) {
  const std::size_t first = text.find_first_of("'\"");
  if (first == std::string::npos) return text;
  const char quote = text[first];
  text.erase(0, first + 1);
  const std::size_t last = text.rfind(quote);
  if (last != std::string::npos) text.erase(last);
  // The walk stops at the first quote that is not doubled, as the server's
  // readers have always done.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != quote) continue;
    text.erase(i, 1);
    if (i >= text.size() || text[i] != quote) break;
  }
  return text;
}

ProgressAnswerFault ReadProgressAnswer(const std::string& text, ProgressAnswer& answer) {
  answer = ProgressAnswer{};
  answer.percent = LeadingPercent(text);
  const std::size_t c1 = text.find(',');
  const std::size_t c2 = c1 == std::string::npos ? c1 : text.find(',', c1 + 1);
  if (c2 == std::string::npos) return ProgressAnswerFault::kSyntax;
  answer.text = UnquoteProgressText(text.substr(c2 + 1));
  const std::optional<ProgressState> state =
      ParseProgressStateWord(std::string_view(text).substr(c1 + 1, c2 - c1 - 1));
  if (!state) return ProgressAnswerFault::kUndefinedState;
  answer.state = *state;
  return ProgressAnswerFault::kNone;
}

std::string FormatProgressAnswer(std::uint32_t percent, std::string_view stateWord,
                                 std::string_view text) {
  std::string answer = std::to_string(percent);
  answer += ',';
  answer += stateWord;
  answer += ',';
  answer += QuoteString(text);
  return answer;
}
