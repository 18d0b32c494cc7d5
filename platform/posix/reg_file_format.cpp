/*
 * Reads and edits registry-editor text while keeping every line as written. ParseRegFile decodes
 * the bytes, splits them into lines with their terminators, and ParseLines rebuilds the sections,
 * the two path indexes and the problem list from those lines. SetRegFileValue and AddRegFileKey
 * change only the lines involved and then run ParseLines again over the whole file, so line
 * indexes and value pointers from before an edit no longer hold. ContentsOf, the Expect functions
 * and RegFileMismatch reduce a file to its folded keys and values, so that a rewrite can be
 * compared with what it was meant to hold.
 */
#include "platform/posix/reg_file_format.h"

#include <cstdint>
#include <cstdio>
#include <optional>

#include "platform/posix/utf16.h"

namespace platform::posix {
namespace {

constexpr char kHeader4[] = "REGEDIT4";
constexpr char kHeader5[] = "Windows Registry Editor Version 5.00";
constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
constexpr char kUtf16LeBom[] = "\xFF\xFE";
constexpr char kRoot[] = "HKEY_LOCAL_MACHINE";
// regedit wraps hex data before the line passes this width.
constexpr std::size_t kWrapColumn = 76;

// Folds ASCII A-Z only; any other byte, including those of UTF-8 sequences, is compared as it is.
char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string FoldText(const std::string& text) {
  std::string folded = text;
  for (char& c : folded) c = Fold(c);
  return folded;
}

// Strips spaces and tabs only; a line of nothing but blanks gives the empty string.
std::string Trim(const std::string& text) {
  std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  std::size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// The line without its terminator.
std::string Content(const std::string& line) {
  // Drops one LF and then one CR, so "a\r\n" and a last line "a\r" both give "a".
  std::size_t end = line.size();
  if (end > 0 && line[end - 1] == '\n') --end;
  if (end > 0 && line[end - 1] == '\r') --end;
  return line.substr(0, end);
}

bool HasTerminator(const std::string& line) { return !line.empty() && line.back() == '\n'; }

// Only the file's last line can lack its LF. A CR ending it is read as part
// of the line end (Content), so it stays the line end: a line made whole
// gets only the LF that completes it, and a line replaced keeps the CR.
std::string CutLineEnd(const std::string& line) {
  // A line with its LF gives "", and so does a last line with no line end at all; only a last line
  // ending in a bare CR gives "\r".
  if (HasTerminator(line)) return std::string();
  return !line.empty() && line.back() == '\r' ? "\r" : "";
}

void CompleteLine(std::string& line, const std::string& lineEnd) {
  if (HasTerminator(line)) return;
  // "x" gets the file's line end, while "x\r" gets only "\n" and becomes "x\r\n".
  line += CutLineEnd(line).empty() ? lineEnd : "\n";
}

std::vector<std::string> SplitKeepingTerminators(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // "a\nb" gives "a\n" and "b"; a final "\n" adds no empty line, and empty text gives no lines.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// A quoted name or string from `pos` (at the opening quote); `pos` ends after
// the closing quote.
std::optional<std::string> ReadQuoted(const std::string& line, std::size_t& pos) {
  // A backslash takes the next character literally, so "a\"b" reads as a"b; nullopt when no
  // closing quote follows.
  if (pos >= line.size() || line[pos] != '"') return std::nullopt;
  std::string text;
  for (++pos; pos < line.size(); ++pos) {
    // Plain runs are copied whole: values may be megabytes long.
    std::size_t special = line.find_first_of("\"\\", pos);
    if (special == std::string::npos) break;
    text.append(line, pos, special - pos);
    pos = special;
    if (line[pos] == '"') {
      ++pos;
      return text;
    }
    // A backslash that is the line's last character is copied itself; the loop then runs off the
    // end and the string counts as unclosed.
    if (pos + 1 < line.size()) ++pos;
    text.push_back(line[pos]);
  }
  return std::nullopt;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Fold(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Accepts two-digit pairs such as "01, ff,"; a lone digit ("01,2") or any other separator fails,
// and empty or blank text gives no bytes.
std::optional<std::vector<std::uint8_t>> ReadHexBytes(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  std::size_t pos = 0;
  auto skipBlanks = [&] {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  };
  skipBlanks();
  while (pos < text.size()) {
    int high = HexDigit(text[pos]);
    // Past the end the low digit counts as invalid, so an odd trailing digit fails instead of
    // being read as a byte.
    int low = pos + 1 < text.size() ? HexDigit(text[pos + 1]) : -1;
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    pos += 2;
    skipBlanks();
    if (pos == text.size()) break;
    if (text[pos] != ',') return std::nullopt;
    ++pos;  // a trailing comma is tolerated
    skipBlanks();
  }
  return bytes;
}

// The types whose hex data ToAnsi and FormatValue convert between UTF-16LE and UTF-8: kRegSz,
// kRegExpandSz and type 7.
bool IsStringType(std::uint32_t type) {
  return type == kRegSz || type == kRegExpandSz || type == 7;
}

// Version 5 files hold the string types' hex data in UTF-16LE (quoted text is
// text like any other line); the store
// answers as RegQueryValueExA does, in the ANSI code page (UTF-8 here).
void ToAnsi(RegFileFormat format, RegistryValue& value) {
  if (format != RegFileFormat::kVersion5 || !IsStringType(value.type)) return;
  std::optional<std::string> text =
      Utf16LeToUtf8(std::string(value.data.begin(), value.data.end()));
  // When the bytes are not valid UTF-16LE they are kept unconverted.
  if (text) value.data.assign(text->begin(), text->end());
}

// The data after '=': a quoted string, dword:, hex: or hex(N):.
std::optional<RegistryValue> ReadData(const std::string& data, std::string& error) {
  // `error` is set before several checks so each early return carries it; callers read it only
  // when nullopt comes back.
  RegistryValue value;
  if (!data.empty() && data[0] == '"') {
    std::size_t pos = 0;
    std::optional<std::string> text = ReadQuoted(data, pos);
    if (!text) {
      error = "the string is not closed with '\"'";
      return std::nullopt;
    }
    if (!Trim(data.substr(pos)).empty()) {
      error = "unexpected text after the closing '\"'";
      return std::nullopt;
    }
    value.type = kRegSz;
    value.data.assign(text->begin(), text->end());
    // The quoted form holds no terminator, so one zero byte is added: "abc" gives four bytes.
    value.data.push_back(0);
    return value;
  }
  if (data == "-") {
    error = "a value deletion (=-) has no meaning in the configuration store";
    return std::nullopt;
  }
  // Sixteen characters are enough for every prefix checked below; "hex(" plus at most eight digits
  // puts ')' at index 12 and ':' at index 13.
  std::string lower = FoldText(data.substr(0, 16));
  if (lower.compare(0, 6, "dword:") == 0) {
    std::string digits = Trim(data.substr(6));
    error = "dword: needs 1 to 8 hexadecimal digits";
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    std::uint32_t number = 0;
    for (char c : digits) {
      int digit = HexDigit(c);
      if (digit < 0) return std::nullopt;
      number = number * 16 + static_cast<std::uint32_t>(digit);
    }
    value.type = kRegDword;
    // Stored little-endian: "dword:0000002a" gives 42 and the bytes 2a 00 00 00.
    for (int i = 0; i < 4; ++i) value.data.push_back(static_cast<std::uint8_t>(number >> (8 * i)));
    return value;
  }
  std::size_t colon;
  if (lower.compare(0, 4, "hex:") == 0) {
    value.type = kRegBinary;
    // The index of ':' in "hex:"; the bytes are read from the character after it.
    colon = 3;
  } else if (lower.compare(0, 4, "hex(") == 0) {
    std::size_t close = lower.find(')');
    error = "hex(N): needs a hexadecimal type number";
    // Refuses "hex():" (close == 4), more than eight type digits (close > 12) and a ')' not
    // followed by ':'.
    if (close == std::string::npos || close == 4 || close > 12 || close + 1 >= lower.size() ||
        lower[close + 1] != ':') {
      return std::nullopt;
    }
    std::uint32_t type = 0;
    for (std::size_t i = 4; i < close; ++i) {
      int digit = HexDigit(lower[i]);
      if (digit < 0) return std::nullopt;
      type = type * 16 + static_cast<std::uint32_t>(digit);
    }
    // Any number is taken as the type; "hex(2):41,00" gives type 2 with the bytes 41 00.
    value.type = type;
    colon = close + 1;
  } else {
    error = "unknown kind of data (expected \"text\", dword:, hex: or hex(N):)";
    return std::nullopt;
  }
  std::optional<std::vector<std::uint8_t>> bytes = ReadHexBytes(data.substr(colon + 1));
  if (!bytes) {
    error = "malformed hexadecimal bytes (expected pairs of digits separated by commas)";
    return std::nullopt;
  }
  value.data = std::move(*bytes);
  return value;
}

// kOtherHive sections are accepted, but their values are only checked and never kept.
enum class SectionKind { kLocal, kOtherHive, kBad };

// "[HKEY_LOCAL_MACHINE\path]" -> kLocal and "path".
SectionKind ReadSection(const std::string& line, std::string& path, std::string& error) {
  if (line.size() < 2 || line.back() != ']') {
    error = "the key name is not closed with ']'";
    return SectionKind::kBad;
  }
  std::string inner = line.substr(1, line.size() - 2);
  if (!inner.empty() && inner[0] == '-') {
    error = "a key deletion ([-...]) has no meaning in the configuration store";
    return SectionKind::kBad;
  }
  std::size_t slash = inner.find('\\');
  std::string root = FoldText(inner.substr(0, slash));
  std::string rest = slash == std::string::npos ? std::string() : inner.substr(slash + 1);
  while (!rest.empty() && rest.back() == '\\') rest.pop_back();
  // A doubled backslash inside the path, or a second one right after the root, leaves an empty
  // component.
  if (rest.find("\\\\") != std::string::npos || (!rest.empty() && rest[0] == '\\')) {
    error = "the key name has an empty part ('\\\\')";
    return SectionKind::kBad;
  }
  if (root == "hkey_local_machine" || root == "hklm") {
    path = rest;
    return SectionKind::kLocal;
  }
  for (const char* other : {"hkey_current_user", "hkey_classes_root", "hkey_users",
                            "hkey_current_config", "hkcu", "hkcr", "hku", "hkcc"}) {
    if (root == other) return SectionKind::kOtherHive;
  }
  error = "unknown root key '" + inner.substr(0, slash) + "'";
  return SectionKind::kBad;
}

// Enters a key met for the first time, and each of its parents not yet
// known, into the subkey index: `folded` is FoldText(path).
void IndexKey(RegFile& file, const std::string& path, const std::string& folded) {
  // Walks from the full path toward the root. Each prefix not yet in the index is added and its
  // last component is listed under the next shorter prefix; the walk stops at the first prefix
  // already present. For "A\B" in an empty index it adds "a\b", then "a" listing "B", then ""
  // listing "A". A name is therefore listed only once, in the spelling first met.
  std::size_t end = path.size();
  std::string child;  // the key just entered, to list under its parent
  for (;;) {
    auto [entry, added] = file.subKeysByPath.try_emplace(folded.substr(0, end));
    if (!child.empty()) entry->second.push_back(child);
    // Reaching the root ("" at end == 0) or a known prefix ends the walk, because every shorter
    // prefix of a known one is known too.
    if (!added || end == 0) return;
    std::size_t slash = path.rfind('\\', end - 1);
    std::size_t childBegin = slash == std::string::npos ? 0 : slash + 1;
    child = path.substr(childBegin, end - childBegin);
    end = slash == std::string::npos ? 0 : slash;
  }
}

// Parses the lines of `file` (already split) into its sections and problems.
void ParseLines(RegFile& file) {
  // Every index is cleared and rebuilt from `lines`, so this is the only place that derives
  // sections, indexes and problems.
  file.sections.clear();
  file.sectionsByPath.clear();
  file.subKeysByPath.clear();
  file.problems.clear();
  const std::vector<std::string>& lines = file.lines;
  auto problem = [&](std::size_t index, std::string message) {
    file.problems.push_back(RegFileProblem{index + 1, std::move(message)});
  };

  std::string header = lines.empty() ? std::string() : Content(lines[0]);
  // A UTF-16 file's byte order mark was removed before decoding; only a UTF-8 one can still lead
  // the first line here.
  if (!file.utf16 && header.compare(0, 3, kUtf8Bom) == 0) header.erase(0, 3);
  header = Trim(header);
  if (header == kHeader4) {
    file.format = RegFileFormat::kRegedit4;
  } else if (header == kHeader5) {
    file.format = RegFileFormat::kVersion5;
  } else {
    problem(0, std::string("not a registry file: the first line must be \"") + kHeader4 +
                   "\" or \"" + kHeader5 + "\"");
    return;
  }
  const std::string& first = lines[0];
  const bool crBeforeLf = first.size() >= 2 && first.compare(first.size() - 2, 2, "\r\n") == 0;
  // New lines end as the header does: CRLF, or a lone header line ending in CR, makes the line end
  // "\r\n".
  file.lineEnd = crBeforeLf || CutLineEnd(first) == "\r" ? "\r\n" : "\n";

  // kOther also follows a bad section header, so the values under it are checked for problems but
  // not kept.
  enum { kNone, kLocal, kOther } where = kNone;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // The line where a value starts; continuation lines advance i, but problems and firstLine
    // point here.
    const std::size_t first = i;
    std::string line = Trim(Content(lines[i]));
    if (line.find('\0') != std::string::npos) {
      problem(i, "the line holds a zero byte");
      continue;
    }
    // Blank lines and lines starting with ';' count as comments and are skipped.
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      std::string path, error;
      SectionKind kind = ReadSection(line, path, error);
      where = kind == SectionKind::kLocal ? kLocal : kOther;
      if (kind == SectionKind::kBad) {
        problem(i, error);
      } else if (kind == SectionKind::kLocal) {
        std::string folded = FoldText(path);
        // Only the first section of a path enters the subkey index; sectionsByPath gathers every
        // section of that path in file order.
        if (file.sectionsByPath.count(folded) == 0) IndexKey(file, path, folded);
        file.sectionsByPath[folded].push_back(file.sections.size());
        file.sections.push_back(RegFileSection{path, i, i, {}});
      }
      continue;
    }
    // Hex data runs on over lines that end in a backslash.
    bool cut = false;
    // Each trailing backslash is dropped and the next trimmed line is joined on, and i moves past
    // it so it is not parsed again.
    while (!line.empty() && line.back() == '\\') {
      line.pop_back();
      if (i + 1 == lines.size()) {
        problem(first, "the data continues past the end of the file");
        cut = true;
        break;
      }
      std::string next = Trim(Content(lines[i + 1]));
      // The section line is not consumed, so the loop parses it as a header on its next pass.
      if (!next.empty() && next[0] == '[') {
        problem(first, "the data continues into the next key");
        cut = true;
        break;
      }
      line += next;
      ++i;
    }
    if (cut) continue;
    RegFileValue value;
    std::size_t pos = 0;
    // '@' names the default value, which keeps the empty name.
    if (line[0] == '@') {
      pos = 1;
    } else {
      std::optional<std::string> name = ReadQuoted(line, pos);
      if (!name) {
        problem(first, "expected a quoted value name or @");
        continue;
      }
      value.name = *name;
    }
    // Checked after the name, so a malformed name is reported as such even before any key.
    if (where == kNone) {
      problem(first, "a value before the first key");
      continue;
    }
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (pos >= line.size() || line[pos] != '=') {
      problem(first, "expected '=' after the value name");
      continue;
    }
    std::string error;
    const std::string text = Trim(line.substr(pos + 1));
    std::optional<RegistryValue> data = ReadData(text, error);
    if (!data) {
      problem(first,
              (value.name.empty() ? std::string("@") : "\"" + value.name + "\"") + ": " + error);
      continue;
    }
    // Data under another hive has already been checked at this point and is dropped.
    if (where != kLocal) continue;
    value.value = std::move(*data);
    // Only hex forms are converted; a quoted string is already UTF-8 text in the lines.
    if (text[0] != '"') ToAnsi(file.format, value.value);
    value.firstLine = first;
    value.lastLine = i;
    // where == kLocal means the newest header was an HKEY_LOCAL_MACHINE one, and it is the last
    // section pushed.
    RegFileSection& section = file.sections.back();
    // Moving lastLine forward makes InsertLines add new values after the section's last value,
    // ahead of any comment lines that follow it.
    section.lastLine = i;
    section.values.push_back(std::move(value));
  }
}

void ParseText(RegFile& file, const std::string& text) {
  file.lines = SplitKeepingTerminators(text);
  ParseLines(file);
}

// The inverse of ReadQuoted: only backslash and quote are escaped.
std::string Quote(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

// True only for kRegSz data with one trailing zero and no zero, CR or LF before it, since ReadData
// gives back exactly such data for a quoted string.
bool FitsQuotedString(const RegistryValue& value) {
  if (value.type != kRegSz || value.data.empty() || value.data.back() != 0) return false;
  for (std::size_t i = 0; i + 1 < value.data.size(); ++i) {
    std::uint8_t c = value.data[i];
    if (c == 0 || c == '\n' || c == '\r') return false;
  }
  return true;
}

// Starts a new line once the text reaches kWrapColumn after a comma, ending it with a backslash
// and indenting the next by two spaces. The last byte gets no comma, and empty data gives the
// prefix alone, as in "\"x\"=hex:".
void AppendHex(std::string& out, std::string prefix, const std::vector<std::uint8_t>& bytes,
               const std::string& lineEnd) {
  std::string line = std::move(prefix);
  char hex[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
    line += hex;
    if (i + 1 == bytes.size()) break;
    line += ',';
    if (line.size() >= kWrapColumn) {
      out += line;
      out += "\\" + lineEnd;
      line = "  ";
    }
  }
  out += line;
  out += lineEnd;
}

// The value's lines, each with the file's line end; nullopt when the value
// has no form in this file.
std::optional<std::string> FormatValue(const RegFile& file, const std::string& name,
                                       const RegistryValue& data) {
  std::string out;
  // The empty name is written as @, which ParseLines reads back as the empty name.
  std::string quotedName = name.empty() ? "@" : Quote(name);
  if (FitsQuotedString(data)) {
    out = quotedName + "=" + Quote(std::string(data.data.begin(), data.data.end() - 1)) +
          file.lineEnd;
  } else if (data.type == kRegDword && data.data.size() == 4) {
    std::uint32_t number = 0;
    // Rebuilds the little-endian number: bytes 2a 00 00 00 give "dword:0000002a".
    for (int i = 3; i >= 0; --i) number = (number << 8) | data.data[static_cast<std::size_t>(i)];
    char text[20];
    std::snprintf(text, sizeof text, "dword:%08x", static_cast<unsigned>(number));
    out = quotedName + "=" + text + file.lineEnd;
  } else if (data.type == kRegBinary) {
    AppendHex(out, quotedName + "=hex:", data.data, file.lineEnd);
  } else {
    // Every other type takes the hex(N) form, including kRegSz data that FitsQuotedString refuses.
    std::vector<std::uint8_t> bytes = data.data;
    // The inverse of ToAnsi: a version 5 file holds these types in UTF-16LE, so the UTF-8 data is
    // converted, and data that is not valid UTF-8 cannot be written.
    if (file.format == RegFileFormat::kVersion5 && IsStringType(data.type)) {
      std::optional<std::string> wide = Utf8ToUtf16Le(std::string(bytes.begin(), bytes.end()));
      if (!wide) return std::nullopt;
      bytes.assign(wide->begin(), wide->end());
    }
    char type[24];
    // Lowercase hex with no leading zeros, which ReadData reads back as the same type.
    std::snprintf(type, sizeof type, "=hex(%x):", static_cast<unsigned>(data.type));
    AppendHex(out, quotedName + type, bytes, file.lineEnd);
  }
  // A UTF-16 file is encoded as a whole, so text that would not convert is refused here and
  // EncodeRegFile never meets it.
  if (file.utf16 && !Utf8ToUtf16Le(out)) return std::nullopt;
  return out;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::size_t size = 0;
  for (const std::string& line : lines) size += line.size();
  std::string text;
  text.reserve(size);
  for (const std::string& line : lines) text += line;
  return text;
}

// Replaces lines [first, last] by `text` (whole lines) and parses again.
void ReplaceLines(RegFile& file, std::size_t first, std::size_t last, std::string text) {
  // `text` comes from FormatValue and therefore ends in the file's line end, which the step below
  // relies on when it trims that many characters.
  std::vector<std::string> lines(file.lines.begin(), file.lines.begin() + first);
  // The file's last line keeps having no terminator if it had none, or the
  // CR it ended with.
  if (last + 1 == file.lines.size() && last >= first && !HasTerminator(file.lines[last])) {
    // With lineEnd "\r\n", a last line `"a"="b"\r` replaced by `"a"="c"\r\n` becomes `"a"="c"\r`.
    text.resize(text.size() - file.lineEnd.size());
    text += CutLineEnd(file.lines[last]);
  }
  for (std::string& line : SplitKeepingTerminators(text)) lines.push_back(std::move(line));
  lines.insert(lines.end(), file.lines.begin() + static_cast<std::ptrdiff_t>(last + 1),
               file.lines.end());
  file.lines = std::move(lines);
  ParseLines(file);
}

// Inserts whole lines after line `after`.
void InsertLines(RegFile& file, std::size_t after, const std::string& text) {
  // The target line gets a line end first, otherwise the inserted text would join the file's last
  // line.
  CompleteLine(file.lines[after], file.lineEnd);
  std::vector<std::string> added = SplitKeepingTerminators(text);
  file.lines.insert(file.lines.begin() + static_cast<std::ptrdiff_t>(after + 1), added.begin(),
                    added.end());
  ParseLines(file);
}

}  // namespace

// Names of different byte length never match; otherwise the names are compared byte by byte with
// ASCII case folded.
bool NamesEqual(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

RegFile ParseRegFile(const std::string& bytes) {
  RegFile file;
  // The byte order mark is dropped, and the UTF-8 text is what ParseText and every later edit work
  // on.
  if (bytes.compare(0, 2, kUtf16LeBom) == 0) {
    file.utf16 = true;
    std::size_t bad = 0;
    std::optional<std::string> text = Utf16LeToUtf8(bytes.substr(2), &bad);
    if (!text) {
      // Only the text before the offset that Utf16LeToUtf8 reports is kept; its newlines count up
      // to the problem's line number.
      std::string before = Utf16LeToUtf8(bytes.substr(2, bad)).value_or(std::string());
      std::size_t line = 1;
      for (char c : before) line += c == '\n' ? 1 : 0;
      file.lines = SplitKeepingTerminators(before);
      file.problems.push_back(RegFileProblem{line, "not valid UTF-16LE text"});
      return file;
    }
    ParseText(file, *text);
    return file;
  }
  if (bytes.compare(0, 2, "\xFE\xFF") == 0) {
    file.problems.push_back(RegFileProblem{
        1, "UTF-16 big-endian is not supported: save the file as Unicode (UTF-16LE) or ANSI"});
    return file;
  }
  // Bytes with no UTF-16 byte order mark are parsed as they are, whatever header they carry.
  ParseText(file, bytes);
  return file;
}

std::string EncodeRegFile(const RegFile& file) {
  std::string text = JoinLines(file.lines);
  if (!file.utf16) return text;
  // Only text that came from UTF-16 or passed FormatValue's check is here.
  return std::string(kUtf16LeBom) + Utf8ToUtf16Le(text).value_or(std::string());
}

const RegFileValue* FindRegFileValue(const RegFile& file, const std::string& path,
                                     const std::string& name) {
  // Returns a pointer into file.sections, which any ParseLines clears, so it is valid only until
  // the next edit.
  auto found = file.sectionsByPath.find(FoldText(path));
  if (found == file.sectionsByPath.end()) return nullptr;
  const RegFileValue* result = nullptr;
  for (std::size_t index : found->second) {
    for (const RegFileValue& value : file.sections[index].values) {
      // No break: every section of the key is scanned, and the last match wins as an import would.
      if (NamesEqual(value.name, name)) result = &value;
    }
  }
  return result;
}

bool RegFileKeyExists(const RegFile& file, const std::string& path) {
  // The empty path is the root, which always exists, even in a file with no HKEY_LOCAL_MACHINE
  // section.
  return path.empty() || file.subKeysByPath.count(FoldText(path)) != 0;
}

std::vector<std::string> RegFileSubKeys(const RegFile& file, const std::string& path) {
  auto found = file.subKeysByPath.find(FoldText(path));
  return found == file.subKeysByPath.end() ? std::vector<std::string>() : found->second;
}

std::vector<std::string> RegFileValueNames(const RegFile& file, const std::string& path) {
  std::vector<std::string> names;
  auto found = file.sectionsByPath.find(FoldText(path));
  if (found == file.sectionsByPath.end()) return names;
  for (std::size_t index : found->second) {
    for (const RegFileValue& value : file.sections[index].values) {
      bool seen = false;
      // The check over names collected so far keeps the first spelling of names that differ only
      // in ASCII case.
      for (const std::string& name : names) seen = seen || NamesEqual(name, value.name);
      if (!seen) names.push_back(value.name);
    }
  }
  return names;
}

bool SetRegFileValue(RegFile& file, const std::string& path, const std::string& name,
                     const RegistryValue& value) {
  if (const RegFileValue* existing = FindRegFileValue(file, path, name)) {
    // The existing name is kept as spelt, and its first and last lines are passed by value before
    // ReplaceLines clears the sections.
    std::optional<std::string> text = FormatValue(file, existing->name, value);
    if (!text) return false;
    ReplaceLines(file, existing->firstLine, existing->lastLine, *text);
    return true;
  }
  // Formatted before AddRegFileKey, so a value that cannot be written leaves the file without a
  // new section.
  std::optional<std::string> text = FormatValue(file, name, value);
  if (!text) return false;
  AddRegFileKey(file, path);
  // Looked up after AddRegFileKey's reparse, so it names the key's last section even if that
  // section was just added.
  const RegFileSection& section = file.sections[file.sectionsByPath[FoldText(path)].back()];
  InsertLines(file, section.lastLine, *text);
  return true;
}

void AddRegFileKey(RegFile& file, const std::string& path) {
  // A key known only as a parent has no section, so it gets one here.
  if (file.sectionsByPath.count(FoldText(path)) != 0) return;
  std::string text;
  if (!file.lines.empty()) CompleteLine(file.lines.back(), file.lineEnd);
  // A blank line separates the new section from a non-blank last line.
  if (!file.lines.empty() && !Trim(Content(file.lines.back())).empty()) text += file.lineEnd;
  // The full root name is always written; the empty path gives "[HKEY_LOCAL_MACHINE]".
  text += "[" + std::string(kRoot) + (path.empty() ? "" : "\\" + path) + "]" + file.lineEnd;
  for (std::string& line : SplitKeepingTerminators(text)) file.lines.push_back(std::move(line));
  ParseLines(file);
}

}  // namespace platform::posix

namespace platform::posix {

RegFileContents ContentsOf(const RegFile& file) {
  RegFileContents contents;
  // The keys come from the subkey index, so they include "" and every parent named only within a
  // longer path.
  for (const auto& [path, subKeys] : file.subKeysByPath) contents.keys.insert(path);
  // Sections in file order, so that a later occurrence wins as in a lookup.
  for (const RegFileSection& section : file.sections) {
    const std::string path = FoldText(section.path);
    for (const RegFileValue& value : section.values) {
      contents.values[{path, FoldText(value.name)}] = value.value;
    }
  }
  return contents;
}

// "A\B\C" adds "", "a", "a\b" and "a\b\c", the same set that IndexKey gives the read-back file.
void ExpectRegFileKey(RegFileContents& contents, const std::string& path) {
  const std::string folded = FoldText(path);
  contents.keys.insert("");
  for (std::size_t end = folded.find('\\'); end != std::string::npos;
       end = folded.find('\\', end + 1)) {
    contents.keys.insert(folded.substr(0, end));
  }
  contents.keys.insert(folded);
}

void ExpectRegFileValue(RegFileContents& contents, const std::string& path,
                        const std::string& name, const RegistryValue& value) {
  ExpectRegFileKey(contents, path);
  // A value also implies its key and every parent, as in ContentsOf.
  contents.values[{FoldText(path), FoldText(name)}] = value;
}

// Parses the bytes again and reports the first problem, then the first key missing or extra, then
// the first value missing, differing in type or data, or extra.
std::optional<std::string> RegFileMismatch(const RegFileContents& expected,
                                           const std::string& bytes) {
  const RegFile file = ParseRegFile(bytes);
  if (!file.problems.empty()) {
    return "line " + std::to_string(file.problems.front().line) + ": " +
           file.problems.front().message;
  }
  const RegFileContents found = ContentsOf(file);
  for (const std::string& key : expected.keys) {
    if (found.keys.count(key) == 0) return "the key '" + key + "' would be missing";
  }
  for (const std::string& key : found.keys) {
    if (expected.keys.count(key) == 0) return "the key '" + key + "' would appear";
  }
  auto named = [](const std::pair<std::string, std::string>& at) {
    return "the value '" + at.second + "' of the key '" + at.first + "'";
  };
  for (const auto& [at, value] : expected.values) {
    auto there = found.values.find(at);
    if (there == found.values.end()) return named(at) + " would be missing";
    if (there->second.type != value.type || there->second.data != value.data) {
      return named(at) + " would read back differently";
    }
  }
  for (const auto& [at, value] : found.values) {
    if (expected.values.count(at) == 0) return named(at) + " would appear";
  }
  return std::nullopt;
}

}  // namespace platform::posix
