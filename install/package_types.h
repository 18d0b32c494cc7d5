#pragma once
// The words for a description's PackageType, what the service does with a
// package of each type, and the one rule that tells a type from a data
// file's name. The package tool and the web console both make descriptions
// from a file a person picked; they must agree on what a name means, and a
// name that does not say what the file is decides nothing: a wrong guess
// runs a text file as a program, or hands a script to Windows Installer.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

struct PackageTypeInfo {
  const char* word;    // "exe", as a person names it
  std::uint32_t type;  // CPackageDescription::kType...
  const char* effect;  // what happens on the instrument's computer
};

// Every type with a word, in the order of their values.
std::span<const PackageTypeInfo> PackageTypes();

// The type a word names; nullopt for anything else (numbers included).
std::optional<std::uint32_t> PackageTypeOfWord(const std::string& word);
// The word for a type, or "type N" for a value without one.
std::string PackageTypeWord(std::uint32_t type);
// What the service does with a package of the type; empty for a value
// without a word.
std::string PackageTypeEffect(std::uint32_t type);

struct TypedEnding {
  const char* ending;  // lower case, with its dot
  std::uint32_t type;
};

// The file name endings that tell a type; no other name tells one.
std::span<const TypedEnding> TypedEndings();

// The type the name's ending tells (in any letter case), judged on the
// name's last part after '/' or '\'; a name that starts with its only dot
// has no ending. nullopt: the name does not tell, someone has to choose.
std::optional<std::uint32_t> PackageTypeFromFileName(const std::string& fileName);
