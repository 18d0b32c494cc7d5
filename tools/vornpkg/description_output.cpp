/*
 * Renders a package description two ways: as ordered JSON and as aligned "Key: value" lines. Both
 * walk the same Texts() table of the record's eleven texts in file order, so the two outputs list
 * them in the same order. Unnamed texts are hidden while empty, but each output decides that
 * differently. JsonText turns the JSON into indented text.
 */
#include "tools/vornpkg/description_output.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "protocol/text_format.h"
#include "tools/vornpkg/package_files.h"

namespace {

using Member = std::string CPackageDescription::*;

// The texts of the record in file order; the unnamed ones carry what other
// tools put there and mean nothing to the service.
struct TextField {
  // A null name sends the text to the unnamed group instead of a keyed field.
  const char* name;  // nullptr: unnamed
  // Read through d.*member, so one static table serves every description.
  Member member;
};

const std::vector<TextField>& Texts() {
  // Built once on first use. Reordering entries changes both outputs and the "Unnamed text N"
  // numbers.
  static const std::vector<TextField> texts = {
      {"Name", &CPackageDescription::Name},
      {nullptr, &CPackageDescription::Text2},
      {nullptr, &CPackageDescription::Text3},
      {nullptr, &CPackageDescription::Text4},
      {nullptr, &CPackageDescription::Text5},
      {"FileName", &CPackageDescription::FileName},
      {"CommandLine", &CPackageDescription::CommandLine},
      {nullptr, &CPackageDescription::Text8},
      {nullptr, &CPackageDescription::Text9},
      {nullptr, &CPackageDescription::Text10},
      {nullptr, &CPackageDescription::Text11},
  };
  return texts;
}

std::string Hex(std::uint32_t value) {
  // Eleven bytes hold "0x", eight digits and the terminator. %08X zero-pads, so 256 prints as
  // "0x00000100".
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

}  // namespace

nlohmann::ordered_json DescriptionJson(const CPackageDescription& d) {
  nlohmann::ordered_json j;
  // ordered_json keeps insertion order, so keys come out in exactly the order they are set below.
  j["FormatVersion"] = d.FormatVersion;
  j["WriterRevision"] = d.WriterRevision;
  nlohmann::ordered_json unnamed = nlohmann::ordered_json::array();
  // The JSON keeps every unnamed text together, empty ones included, so their positions survive.
  // The whole array appears once any one of them is non-empty.
  bool anyUnnamed = false;
  for (const TextField& field : Texts()) {
    if (field.name != nullptr) {
      j[field.name] = d.*field.member;
    } else {
      unnamed.push_back(d.*field.member);
      anyUnnamed = anyUnnamed || !(d.*field.member).empty();
    }
  }
  nlohmann::ordered_json ids = nlohmann::ordered_json::array();
  for (const auto& id : d.Identifiers) ids.push_back(IdentifierText(id));
  j["Identifiers"] = ids;
  j["InstallWaitSeconds"] = d.InstallWaitSeconds;
  j["PackageType"] = d.PackageType;
  j["PackageTypeName"] = PackageTypeName(d.PackageType);
  j["ChunkSize"] = d.ChunkSize;
  j["ExecType"] = d.ExecType;
  j["Flags"] = d.Flags;
  // What no field name explains appears only when another tool set it.
  if (anyUnnamed) j["UnnamedTexts"] = unnamed;
  // As every writer leaves them.
  if (d.Reserved1 != 0xFFFFFFFF || d.Reserved2 != 0 || d.Reserved3 != 0) {
    // The key is left out when the values are 0xFFFFFFFF, 0, 0.
    j["Reserved"] = {d.Reserved1, d.Reserved2, d.Reserved3};
  }
  j["EntrySize"] = d.EntrySize;
  j["RecordSize"] = d.RecordSize;
  return j;
}

void PrintDescription(std::ostream& out, const CPackageDescription& d) {
  auto line = [&out](const char* key, const std::string& value) {
    std::string padded = std::string(key) + ":";
    // The key plus its colon is padded to 20 columns. The longest key here, "InstallWaitSeconds:",
    // is 19 characters, so it still fits.
    padded.resize(20, ' ');
    out << padded << value << '\n';
  };
  // Texts as they are, unless a control byte would break the line.
  auto text = [](const std::string& t) {
    for (unsigned char c : t) {
      // One control byte anywhere sends the whole text through EscapeForLog. Otherwise the text is
      // returned unchanged, bytes above 0x7F included.
      if (c < 0x20 || c == 0x7F) return EscapeForLog(t.data(), t.size());
    }
    return t;
  };
  line("FormatVersion", std::to_string(d.FormatVersion));
  line("WriterRevision", std::to_string(d.WriterRevision));
  for (std::size_t i = 0; i < Texts().size(); ++i) {
    const TextField& field = Texts()[i];
    // The unnamed texts are shown only when a tool filled them, by their
    // place among the record's texts.
    if (field.name != nullptr) {
      line(field.name, text(d.*field.member));
    } else if (!(d.*field.member).empty()) {
      // N is the 1-based place among all eleven texts, so Text2 shows as "Unnamed text 2" and
      // Text10 as "Unnamed text 10".
      line(("Unnamed text " + std::to_string(i + 1)).c_str(), text(d.*field.member));
    }
  }
  for (const auto& id : d.Identifiers) line("Identifier", IdentifierText(id));
  line("InstallWaitSeconds", std::to_string(d.InstallWaitSeconds));
  line("PackageType", std::to_string(d.PackageType) + " (" + PackageTypeName(d.PackageType) + ")");
  line("ChunkSize", std::to_string(d.ChunkSize));
  line("ExecType", std::to_string(d.ExecType));
  line("Flags", Hex(d.Flags) + ((d.Flags & CPackageDescription::kFlagDeleteDataFile) != 0
                                    ? " (delete the data file after the installation)"
                                    : ""));
  // Unlike the JSON, the text form always prints Reserved.
  line("Reserved", Hex(d.Reserved1) + " " + Hex(d.Reserved2) + " " + Hex(d.Reserved3));
  line("EntrySize", std::to_string(d.EntrySize));
  line("RecordSize", std::to_string(d.RecordSize));
}

std::string JsonText(const nlohmann::ordered_json& value) {
  // error_handler_t::replace substitutes U+FFFD for invalid UTF-8 instead of throwing, so a text
  // from another tool cannot make dump fail. ensure_ascii false lets valid UTF-8 through
  // unescaped.
  return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
