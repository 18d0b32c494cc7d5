#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// A text as a response shows it: in double quotes, inner double quotes doubled.
std::string QuoteString(std::string_view text);

// The position of the first byte in text that no string parameter may
// carry, npos when there is none: LF (it ends the message, and what follows
// would be read as a command of its own), NUL (it ends the reader's scan),
// and every other control byte and DEL, which would reach logs, the
// registry and command lines unseen.
std::size_t FindUnsendableByte(std::string_view text);

// Whether text is one whole string parameter already: a single or a double
// quote, bytes in which that quote appears only doubled, and the same quote
// as its last byte.
bool IsStringParameter(std::string_view text);

// QuoteString undone: a text in double quotes without them, its doubled
// quotes made single. Any other text stays as it is.
std::string UnquoteString(std::string_view text);

// Bytes made safe for a one-line log entry: printable ASCII and bytes
// 0x80-0xFF as they are, backslash doubled, NUL/LF/CR as \0 \n \r and every
// other control byte (and 0x7F) as \xHH.
std::string EscapeForLog(const char* bytes, std::size_t length);

// The entries of a list answer ("a","b", as the catalogue and the scan
// answer), without their quotes. A comma inside quotes stays in its entry;
// quotes inside an entry are kept as they came.
std::vector<std::string> SplitCatalog(const std::string& catalog);
