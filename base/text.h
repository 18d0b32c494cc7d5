#pragma once
// Small text helpers shared by the service and the tools. All of them work on
// bytes and ASCII alone and never consult the C locale: what a peer sends
// must be read the same way whatever the machine is set to.

#include <cstddef>
#include <string>
#include <string_view>

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The value of a hexadecimal digit of either case, -1 for any other character.
constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Lower(std::string text);
std::string Upper(std::string text);

// Without the blanks (space, tab, CR, LF, vertical tab, form feed) at either end.
std::string Trimmed(std::string text);
// Without the one line feed that ends an answer; a CR before it stays.
std::string WithoutFinalLineFeed(std::string text);
// Without every CR and LF at the end.
std::string WithoutLineEnds(std::string text);

// The length of the UTF-8 sequence at text[at], 0 when none starts there
// (overlong forms, surrogates and code points above U+10FFFF included).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at);
