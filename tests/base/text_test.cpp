#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TextCase {
  std::string in;
  std::string lower;
  std::string upper;
  std::string trimmed;
  std::string withoutFinalLineFeed;
  std::string withoutLineEnds;
};

// Each row is one input through every string helper, so a case that one
// helper must treat differently from another shows side by side.
const TextCase kTextCases[] = {
    {"", "", "", "", "", ""},
    {"MiXeD 09", "mixed 09", "MIXED 09", "MiXeD 09", "MiXeD 09", "MiXeD 09"},
    {"AB\r\n", "ab\r\n", "AB\r\n", "AB", "AB\r", "AB"},
    {"x\n\n", "x\n\n", "X\n\n", "x", "x\n", "x"},
    {" \t\v\fv a\f\v\t ", " \t\v\fv a\f\v\t ", " \t\v\fV A\f\v\t ", "v a", " \t\v\fv a\f\v\t ",
     " \t\v\fv a\f\v\t "},
    {"\r\n\t ", "\r\n\t ", "\r\n\t ", "", "\r\n\t ", "\r\n\t "},
    {"\n", "\n", "\n", "", "", ""},
    // Bytes above ASCII stay as they are: no locale decides what a peer's
    // text means.
    {"\xC4\xE4@[`{", "\xC4\xE4@[`{", "\xC4\xE4@[`{", "\xC4\xE4@[`{", "\xC4\xE4@[`{",
     "\xC4\xE4@[`{"},
    {std::string("a\0b\n", 4), std::string("a\0b\n", 4), std::string("A\0B\n", 4),
     std::string("a\0b", 3), std::string("a\0b", 3), std::string("a\0b", 3)},
};

TEST(TextTest, StringHelpersTable) {
  for (const TextCase& c : kTextCases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(Lower(c.in), c.lower);
    EXPECT_EQ(Upper(c.in), c.upper);
    EXPECT_EQ(Trimmed(c.in), c.trimmed);
    EXPECT_EQ(WithoutFinalLineFeed(c.in), c.withoutFinalLineFeed);
    EXPECT_EQ(WithoutLineEnds(c.in), c.withoutLineEnds);
  }
}

struct CharCase {
  char c;
  bool digit;
  int hexValue;
};

// The neighbours of each range, where an off-by-one or a signed char shows.
const CharCase kCharCases[] = {
    {'\0', false, -1}, {'/', false, -1},    {'0', true, 0},      {'9', true, 9},
    {':', false, -1},  {'@', false, -1},    {'A', false, 10},    {'F', false, 15},
    {'G', false, -1},  {'`', false, -1},    {'a', false, 10},    {'f', false, 15},
    {'g', false, -1},  {'\xB0', false, -1}, {'\xB9', false, -1}, {'\xFF', false, -1},
};

TEST(TextTest, DigitsAndHexValues) {
  for (const CharCase& c : kCharCases) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c.c)));
    EXPECT_EQ(IsDigit(c.c), c.digit);
    EXPECT_EQ(HexValue(c.c), c.hexValue);
  }
}

}  // namespace
