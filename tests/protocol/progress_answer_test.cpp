// The progress answer as the server writes it and the client reads it.
#include "protocol/progress_answer.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "protocol/progress_states.h"

namespace {

using namespace std::string_literals;

constexpr ProgressState kEveryState[] = {ProgressState::kTran, ProgressState::kRun,
                                         ProgressState::kInst, ProgressState::kErr,
                                         ProgressState::kSucc, ProgressState::kBoot};

TEST(ProgressStates, EveryWordReadsBackAsItsStateInAnyLetterCase) {
  for (const ProgressState state : kEveryState) {
    const std::string word = ProgressStateWord(state);
    std::string lower = word;
    for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
    EXPECT_EQ(ParseProgressStateWord(word), state) << word;
    EXPECT_EQ(ParseProgressStateWord(lower), state) << lower;
  }
  EXPECT_EQ(ProgressStateWord(static_cast<ProgressState>(-1)), nullptr);
  EXPECT_EQ(ProgressStateWord(static_cast<ProgressState>(6)), nullptr);
}

TEST(ProgressStates, NearMissesAreNoState) {
  for (const std::string& word : {""s, "UNDEF"s, " INST"s, "INST "s, "INS"s, "INSTALL"s, "SUCC\n"s,
                                  "E\0RR"s, "ERR\0"s, "\xc9RR"s, "BO0T"s, "1"s}) {
    EXPECT_EQ(ParseProgressStateWord(word), std::nullopt) << word;
  }
  EXPECT_EQ(ParseProgressStateWord(kUndefinedProgressWord), std::nullopt);
}

// What the server writes, the client reads back: state, percent and text,
// whatever quotes and commas the text holds.
TEST(ProgressAnswer, WrittenAnswersReadBackWhole) {
  const std::string texts[] = {"", "Copying", "a, b", "say \"hi\"", "\"\"", "it's", "tab\there"};
  for (const ProgressState state : kEveryState) {
    for (const std::string& text : texts) {
      const std::string line = FormatProgressAnswer(42, ProgressStateWord(state), text) + "\n";
      ProgressAnswer read;
      ASSERT_EQ(ReadProgressAnswer(line, read), ProgressAnswerFault::kNone) << line;
      EXPECT_EQ(read.percent, 42) << line;
      EXPECT_EQ(read.state, state) << line;
      EXPECT_EQ(read.text, text) << line;
    }
  }
}

TEST(ProgressAnswer, ServerSpellingIsUnchanged) {
  EXPECT_EQ(FormatProgressAnswer(0, "SUCC", ""), "0,SUCC,\"\"");
  EXPECT_EQ(FormatProgressAnswer(4294967295u, kUndefinedProgressWord, "a\"b"),
            "4294967295,UNDEF,\"a\"\"b\"");
}

TEST(ProgressAnswer, OddAndHostileAnswers) {
  const struct {
    std::string answer;
    ProgressAnswerFault fault;
    int percent;
    ProgressState state;
    std::string text;
  } cases[] = {
      {"50,INST\n", ProgressAnswerFault::kSyntax, 0, {}, ""},
      {"", ProgressAnswerFault::kSyntax, 0, {}, ""},
      {"\n", ProgressAnswerFault::kSyntax, 0, {}, ""},
      {"50;INST;\"\"\n", ProgressAnswerFault::kSyntax, 0, {}, ""},
      {"50,UNDEF,\"\"\n", ProgressAnswerFault::kUndefinedState, 0, {}, ""},
      {"50,,\"\"\n", ProgressAnswerFault::kUndefinedState, 0, {}, ""},
      {"50,IN\0ST,\"\"\n"s, ProgressAnswerFault::kUndefinedState, 0, {}, ""},
      // A percent past an int is held at its end, not wrapped into range.
      {"99999999999999999999,SUCC,\"\"\n", ProgressAnswerFault::kNone, INT_MAX,
       ProgressState::kSucc, ""},
      {"4294967346,RUN,\"\"\n", ProgressAnswerFault::kNone, INT_MAX, ProgressState::kRun, ""},
      {"-99999999999,RUN,\"\"\n", ProgressAnswerFault::kNone, INT_MIN, ProgressState::kRun, ""},
      {" -4,RUN,\"\"\n", ProgressAnswerFault::kNone, -4, ProgressState::kRun, ""},
      {",ERR,\"x\"\n", ProgressAnswerFault::kNone, 0, ProgressState::kErr, "x"},
      // The state word is the text between the first two commas; more
      // commas belong to the text.
      {"1,ERR,\"a,b\",c\n", ProgressAnswerFault::kNone, 1, ProgressState::kErr, "a,b"},
      // A text without an end quote runs to the end of the line, LF included.
      {"1,ERR,\"open\n", ProgressAnswerFault::kNone, 1, ProgressState::kErr, "open\n"},
      {"1,ERR,\"\0\xff\"\n"s, ProgressAnswerFault::kNone, 1, ProgressState::kErr, "\0\xff"s},
  };
  for (const auto& c : cases) {
    ProgressAnswer read;
    EXPECT_EQ(ReadProgressAnswer(c.answer, read), c.fault) << c.answer;
    if (c.fault != ProgressAnswerFault::kNone) continue;
    EXPECT_EQ(read.percent, c.percent) << c.answer;
    EXPECT_EQ(read.state, c.state) << c.answer;
    EXPECT_EQ(read.text, c.text) << c.answer;
  }
}

}  // namespace
