#pragma once
// The text form of a part of HKEY_LOCAL_MACHINE as Windows' registry editor
// exports and imports it: "REGEDIT4" (ANSI or UTF-8 bytes) or "Windows
// Registry Editor Version 5.00" (normally UTF-16LE with a byte order mark).
// The posix backend keeps its configuration store in it, so that an
// administrator can read and edit it with any text editor.
//
// A file is kept as its lines, so that a change replaces or adds only the
// lines of the value it writes, git-config style: comments, blank lines,
// ordering, sections of other hives and values of any type stay byte for
// byte, and the file keeps its format and encoding.

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/registry.h"

namespace platform::posix {

enum class RegFileFormat { kRegedit4, kVersion5 };

struct RegFileProblem {
  std::size_t line;  // 1-based
  std::string message;
};

// One value line, with its continuation lines, as found in the file.
struct RegFileValue {
  std::string name;  // as written; empty for the key's default value ("@")
  RegistryValue value;
  std::size_t firstLine = 0;  // 0-based indexes into RegFile::lines
  std::size_t lastLine = 0;
};

// One "[HKEY_LOCAL_MACHINE\...]" section. A key may have several sections;
// its values are those of all of them, a later one winning (as an import).
struct RegFileSection {
  std::string path;  // below HKEY_LOCAL_MACHINE, components joined by '\'
  std::size_t headerLine = 0;
  std::size_t lastLine = 0;  // the header or the section's last value line
  std::vector<RegFileValue> values;
};

struct RegFile {
  RegFileFormat format = RegFileFormat::kRegedit4;
  bool utf16 = false;                    // UTF-16LE with byte order mark on disk
  std::string lineEnd = "\n";            // as the header line ends: new lines get the same
  std::vector<std::string> lines;        // the text (UTF-8 when utf16), terminators kept
  std::vector<RegFileSection> sections;  // HKEY_LOCAL_MACHINE only, in file order
  std::unordered_map<std::string, std::vector<std::size_t>> sectionsByPath;  // folded path
  // Every key, also one named only as part of a deeper key's path, by folded
  // path ("" is the root) -> its direct subkeys in file order, each name once
  // as first spelt. Built with the sections, so that a lookup or a listing
  // costs the same in a file of thousands of keys as in a small one.
  std::unordered_map<std::string, std::vector<std::string>> subKeysByPath;
  // Every line that cannot be used. A file with problems is never written.
  std::vector<RegFileProblem> problems;
};

RegFile ParseRegFile(const std::string& bytes);
// The bytes of the file as it stands: unchanged lines come back exactly.
std::string EncodeRegFile(const RegFile& file);

// The value as the store answers for it (last occurrence); nullptr if none.
const RegFileValue* FindRegFileValue(const RegFile& file, const std::string& path,
                                     const std::string& name);
// A key named only as part of a deeper key's path exists too.
bool RegFileKeyExists(const RegFile& file, const std::string& path);
// Direct subkeys in file order, each name once.
std::vector<std::string> RegFileSubKeys(const RegFile& file, const std::string& path);
// The names of the key's values over all its sections, each once as first
// spelt, in file order; "" for the default value.
std::vector<std::string> RegFileValueNames(const RegFile& file, const std::string& path);

// Replaces the value's lines, or adds a line to the key's last section, or
// adds a section for the key at the end of the file. False when the value
// cannot be written in the file's encoding (text that is not UTF-8 in a
// Unicode file); the file is then unchanged.
bool SetRegFileValue(RegFile& file, const std::string& path, const std::string& name,
                     const RegistryValue& value);
// Adds a section for the key at the end of the file (nothing if it exists).
void AddRegFileKey(RegFile& file, const std::string& path);

bool NamesEqual(const std::string& a, const std::string& b);

// What a file means to the store: every key and every value as the store
// answers for it, by folded path and name. A rewrite is checked against it
// before it replaces the file, so that the service never writes a file that
// it would not read back (or start from) as intended.
struct RegFileContents {
  std::set<std::string> keys;
  std::map<std::pair<std::string, std::string>, RegistryValue> values;
};

RegFileContents ContentsOf(const RegFile& file);
// What SetRegFileValue and AddRegFileKey (a key with its parents) mean to do.
void ExpectRegFileValue(RegFileContents& contents, const std::string& path,
                        const std::string& name, const RegistryValue& value);
void ExpectRegFileKey(RegFileContents& contents, const std::string& path);
// Why `bytes` do not read as a file that holds exactly `expected`, or
// nothing when they do.
std::optional<std::string> RegFileMismatch(const RegFileContents& expected,
                                           const std::string& bytes);

}  // namespace platform::posix
