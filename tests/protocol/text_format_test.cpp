#include "protocol/text_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

TEST(QuoteString, DoublesDoubleQuotesOnly) {
  EXPECT_EQ(QuoteString(""), "\"\"");
  EXPECT_EQ(QuoteString("it's"), "\"it's\"");
  EXPECT_EQ(QuoteString("say \"hi\""), "\"say \"\"hi\"\"\"");
}

TEST(UnquoteString, UndoesQuoteStringAndLeavesOtherTextAlone) {
  for (const std::string& text : {""s, "group A"s, "say \"hi\""s, "\""s, "\"\""s, "a,b"s}) {
    EXPECT_EQ(UnquoteString(QuoteString(text)), text) << text;
  }
  const struct {
    std::string answer;
    std::string text;
  } cases[] = {
      {"plain", "plain"},
      {"\"", "\""},                    // one quote is not a quoted text
      {"\"open", "\"open"},            // nor one without its end
      {"'single'", "'single'"},        // only double quotes quote
      {"\"a\"b\"", "a\"b"},            // a lone quote inside is kept
      {"\"a\"\"\"\"b\"", "a\"\"b"},    // each doubled pair is one
      {" \"padded\"", " \"padded\""},  // a blank before: not quoted
  };
  for (const auto& c : cases) EXPECT_EQ(UnquoteString(c.answer), c.text) << c.answer;
}

TEST(FindUnsendableByte, FindsTheFirstControlByteOrDel) {
  const struct {
    std::string text;
    std::size_t at;
  } cases[] = {
      {"", std::string::npos},
      {"bundle.vpk::it's \"x\", y", std::string::npos},
      {"\x80\xff\xc3\xa4~", std::string::npos},  // ANSI and UTF-8 text pass
      {"a'\nDIAG:PROD:GRO 'INJECTED-LF'", 2},
      {"\rx", 0},
      {"ab\0"s, 2},
      {"tab\there", 3},
      {"esc\x1b[31m", 3},
      {"del\x7f", 3},
      {"x\x1f\n", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindUnsendableByte(c.text), c.at) << testing::PrintToString(c.text);
  }
}

TEST(IsStringParameter, WholeParameterWithItsQuoteOnlyDoubled) {
  const struct {
    std::string text;
    bool whole;
  } cases[] = {
      {"\"\"", true},
      {"''", true},
      {"\"1234.5678.02\"", true},
      {"'tool'", true},
      {"'it''s'", true},
      {"\"say \"\"hi\"\"\"", true},
      {"'a\"b'", true},  // the other quote needs no doubling
      {"\"", false},
      {"'", false},
      {"plain", false},
      {"\"open", false},
      {"'mixed\"", false},
      {"\"a\"b\"", false},  // a lone quote would end the parameter early
      {"'x'\nDIAG:PROD:GRO 'y'", false},
      {"'x'' ", false},
      {" 'x'", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsStringParameter(c.text), c.whole) << c.text;
}

TEST(SplitCatalog, EntriesWithoutTheirQuotes) {
  using List = std::vector<std::string>;
  const struct {
    std::string answer;
    List entries;
  } cases[] = {
      {"", List{}},
      {"\"a\"", List{"a"}},
      {"\"a\",\"b\"", List{"a", "b"}},
      {"\"a,b\",c", List{"a,b", "c"}},  // a comma inside quotes stays
      {"a,,b", List{"a", "", "b"}},
      {"a,", List{"a"}},
      {",a", List{"", "a"}},
      {"\"open,b", List{"\"open,b"}},  // no end quote: the rest is one entry
      {"\"a\"\"b\",c", List{"a\"\"b", "c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCatalog(c.answer), c.entries) << c.answer;
}

TEST(EscapeForLog, KeepsPrintableAndHighBytesAndEscapesControls) {
  const struct {
    std::string bytes;
    std::string logged;
  } cases[] = {
      {"*IDN?\n", "*IDN?\\n"},
      {"a\\b", "a\\\\b"},
      {"\0\r\t\x1f\x7f"s, "\\0\\r\\x09\\x1F\\x7F"},
      {"\x80\xff~ ", "\x80\xff~ "},
      // UTF-8 C1 controls (CSI), but not the rest of Latin-1 nor a lone C2.
      {"\xc2\x9b"
       "31m\xc2\x85\xc2\xa0\xc3\xa4\xc2",
       "\\xC2\\x9B"
       "31m\\xC2\\x85\xc2\xa0\xc3\xa4\xc2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeForLog(c.bytes.data(), c.bytes.size()), c.logged);
  }
}

}  // namespace
