/*
 * Implements the create subcommand, which builds a package description from command-line options
 * and writes it to OUT. AddCreateCommand binds the options into a shared CreateOptions, which its
 * callback hands to RunCreate after parsing. RunCreate settles the package type, either from
 * --type or guessed from the data file's name or executable bit. It then reads each number against
 * its own range, applies --delete-after, writes the file and prints a summary. It returns 2 for
 * bad arguments, 1 for a failed write and 0 on success.
 */
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "install/package_description.h"
#include "install/package_types.h"
#include "protocol/wire_limits.h"
#include "tools/vornpkg/commands.h"
#include "tools/vornpkg/package_files.h"

namespace {

// Numeric options are kept as text so that ReadNumber can accept 0x hexadecimal and name the
// option's own range. The defaults below are those texts.
struct CreateOptions {
  std::string out;
  std::string name;
  std::string file;
  std::string commandLine;
  std::string type;  // empty: from the data file's name
  std::string execType = "0";
  std::string flags = "0";
  bool deleteAfter = false;
  std::string chunkSize = "65536";
  std::string waitSeconds = "10";
};

// Numbers are read by one rule for all options: decimal or 0x hexadecimal
// (a leading zero does not make a number octal).
bool ReadNumber(const char* option, const std::string& text, std::uint32_t low, std::uint32_t high,
                std::uint32_t& value) {
  // Text that does not parse and a value outside low..high get the same message. RunCreate stops
  // at the first false, so a rejected value is never used.
  if (ParseU32(text, value) && value >= low && value <= high) return true;
  PrintError(std::string(option) + " must be a number from " + std::to_string(low) + " to " +
             std::to_string(high) + " (decimal or 0x hexadecimal): " + text);
  return false;
}

struct DetectedType {
  std::uint32_t type;
  const char* reason;  // what the output line names as the source of the guess
};

bool IsExecutableHere(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overload turns a missing or unreadable path into false instead of an exception.
  // status follows symlinks, so a link to an executable counts.
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return false;
  using std::filesystem::perms;
  // Any one of the three execute bits is enough.
  return (status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) !=
         perms::none;
}

// FileName is the name on the server; here the data file usually lies where
// FileName points from the working directory, or next to the description.
bool DataFileIsExecutable(const std::string& fileName, const std::string& descriptionFile) {
  if (IsExecutableHere(fileName)) return true;
  const std::size_t nameStart = fileName.find_last_of("/\\");
  const std::string name =
      nameStart == std::string::npos ? fileName : fileName.substr(nameStart + 1);
  // An empty name means FileName ends in a separator, and nothing next to the description is
  // tried.
  if (name.empty()) return false;
  // The directory comes from the OUT path, because RunCreate passes it as descriptionFile. For OUT
  // "pkg/app.mki" and FileName "tools/app", "tools/app" is tried first and then "pkg/app".
  return IsExecutableHere(std::filesystem::path(descriptionFile).parent_path() / name);
}

// Without --type only names that say what they are decide (the rule the
// console shares); a file that is executable here is a program as well.
// Anything else is the caller's to state.
std::optional<DetectedType> TypeFromDataFile(const std::string& fileName,
                                             const std::string& descriptionFile) {
  // The name rule wins over the executable bit, so an executable file whose name gives a type
  // takes that type.
  if (const std::optional<std::uint32_t> type = PackageTypeFromFileName(fileName)) {
    return DetectedType{*type, "from the file name"};
  }
  if (DataFileIsExecutable(fileName, descriptionFile)) {
    return DetectedType{CPackageDescription::kTypeExecutable, "from the file's executable bit"};
  }
  return std::nullopt;
}

int RunCreate(const CreateOptions& o) {
  CPackageDescription d;
  d.Name = o.name;
  d.FileName = o.file;
  d.CommandLine = o.commandLine;
  const char* typeReason = nullptr;
  if (o.type.empty()) {
    // Detection runs only without --type. A given --type is never checked against the data file.
    const std::optional<DetectedType> detected = TypeFromDataFile(o.file, o.out);
    if (!detected) {
      PrintError("cannot tell the package type of '" + o.file +
                 "' from its name; give --type (exe, msi, data, post, none)");
      return 2;
    }
    d.PackageType = detected->type;
    typeReason = detected->reason;
  } else if (!ParsePackageType(o.type, d.PackageType)) {
    PrintError("--type must be exe, msi, data, post, none or a number: " + o.type);
    return 2;
  }
  // kAny leaves --flags and --wait free across the whole 32-bit range. --exec-type is held to 0..2
  // and --chunk-size to 1..kLargestBlock.
  constexpr std::uint32_t kAny = 0xFFFFFFFF;
  // The short-circuit stops at the first bad option, so at most one number error is printed per
  // run.
  if (!ReadNumber("--exec-type", o.execType, 0, 2, d.ExecType) ||
      !ReadNumber("--flags", o.flags, 0, kAny, d.Flags) ||
      !ReadNumber("--chunk-size", o.chunkSize, 1, kLargestBlock, d.ChunkSize) ||
      !ReadNumber("--wait", o.waitSeconds, 0, kAny, d.InstallWaitSeconds)) {
    return 2;
  }
  // This is applied after --flags is read, so it ORs its bit into whatever --flags gave instead of
  // replacing it.
  if (o.deleteAfter) d.Flags |= CPackageDescription::kFlagDeleteDataFile;
  // A failed write returns 1, not 2, since the arguments themselves were valid.
  if (!d.WriteFile(o.out)) {
    PrintError("cannot write " + o.out);
    return 1;
  }
  std::cout << "wrote " << o.out << " (" << d.SerializedSize() << " bytes): " << d.Name << ", "
            << PackageTypeName(d.PackageType) << " package";
  // The reason is printed only when the type was detected, so the output shows whether --type
  // decided it.
  if (typeReason != nullptr) std::cout << " (" << typeReason << ")";
  std::cout << ", data file " << d.FileName << '\n';
  return 0;
}

}  // namespace

void AddCreateCommand(CLI::App& app, int& exitCode) {
  // The shared_ptr is captured by the callback, so the options outlive this function and CLI11
  // fills them before the callback runs.
  auto options = std::make_shared<CreateOptions>();
  CLI::App* sub = app.add_subcommand(
      "create",
      "Write a package description (.mki) for a data file. The description travels with the "
      "data file to the service and says how to install it.");
  sub->add_option("OUT", options->out, "Description file to write (usually DATAFILE.mki)")
      ->required();
  sub->add_option("--name", options->name,
                  "Name: the package (product) name; a container entry is selected by it")
      ->required();
  sub->add_option("--file", options->file,
                  "FileName: the data file's name on the server, relative to its transfer "
                  "directory (or a full path there)")
      ->required();
  sub->add_option("--command-line", options->commandLine,
                  "CommandLine: program arguments (exe), or extra installer properties (msi)");
  sub->add_option("--type", options->type,
                  "PackageType: exe = 0 (run a program), msi = 1 (Windows Installer product or "
                  "patch), data = 2 (delivered with its description, not installed), post = 4 "
                  "(file for post-processing), none = 5 (nothing to install), or a number. "
                  "Default: from the data file's name, msi for .msi and .msp, exe for .exe, "
                  ".bat, .cmd and .sh or a file that is executable here (FILE, or its last "
                  "part next to OUT); any other name needs --type (exit status 2)");
  sub->add_option("--exec-type", options->execType,
                  "ExecType for exe packages: 0 run and wait, 1 or 2 run without waiting")
      ->capture_default_str();
  sub->add_option("--flags", options->flags,
                  "Flags, decimal or 0x hexadecimal; 0x100 deletes the data file after the "
                  "installation")
      ->capture_default_str();
  sub->add_flag("--delete-after", options->deleteAfter, "Set the flag 0x100 in Flags");
  sub->add_option("--chunk-size", options->chunkSize,
                  "ChunkSize: bytes per transfer block that a client sends, 1 to 102400")
      ->capture_default_str();
  sub->add_option("--wait", options->waitSeconds,
                  "InstallWaitSeconds: how long a client waits for a server that cannot "
                  "report progress")
      ->capture_default_str();
  sub->footer(
      "Numbers are decimal or 0x hexadecimal. Other fields: FormatVersion 1, WriterRevision 35, "
      "one new identifier (GUID); "
      "the unnamed texts empty.");
  // exitCode is captured by reference, so it must outlive parsing. It is written only when create
  // is the subcommand that runs.
  sub->callback([options, &exitCode] { exitCode = RunCreate(*options); });
}
