/*
 * Tests CInstallManager through ManagerFixture, whose helpers put package records, with or without
 * payload, into a scratch transfer directory. Install takes "" for the last transferred package or
 * "file::name" for an entry of a container file. Each outcome is read back as a progress Status
 * and the text LastError hands out. The fakes for processes, installer, registry and shutdown
 * record the resulting command lines so the tests can check how paths and properties were
 * rewritten.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "install/package_container.h"
#include "platform/file_system.h"
#include "platform/registry_keys.h"
#include "tests/install/install_test_support.h"

namespace {

using vorn_test::ManagerFixture;
using vorn_test::ReadWholeFile;
using vorn_test::RecordBytes;
using vorn_test::Status;

// Results Install and Reboot return, compared as raw 32-bit values.
constexpr std::uint32_t kEFail = 0x80004005u;
constexpr std::uint32_t kEInvalidArg = 0x80070057u;
constexpr std::uint32_t kFileNotFound = 0x80070002u;
constexpr std::uint32_t kBusy = 0x800700AAu;

// Only type, file name and name are set; every other field keeps its default, so a test sets
// ExecType, CommandLine or Flags itself where it matters.
CPackageDescription Package(std::uint32_t type, const std::string& fileName,
                            const std::string& name = "") {
  CPackageDescription description;
  description.PackageType = type;
  description.FileName = fileName;
  description.Name = name;
  return description;
}

// An installer container: each entry's payload followed by its record.
void WriteContainer(const std::filesystem::path& path,
                    const std::vector<std::pair<CPackageDescription, std::string>>& entries) {
  // Each entry is payload followed by its record, and EntrySize counts both: a 5-byte payload such
  // as "first" with an S-byte record gives 5 + S. The structured binding copies each entry, so the
  // caller's list keeps its EntrySize.
  std::ofstream out(path, std::ios::binary);
  for (auto [description, payload] : entries) {
    description.EntrySize =
        static_cast<std::uint32_t>(payload.size()) + description.SerializedSize();
    out << payload;
    description.WriteTo(out);
  }
}

class InstallManagerTest : public ManagerFixture {};

TEST_F(InstallManagerTest, EmptyRequestInstallsTheTransferredExecutable) {
  // Type 0 runs a program; the flag asks for its file to be deleted after the run, and the command
  // line keeps its quotes as given.
  CPackageDescription description = Package(0, "tool.bin");
  description.CommandLine = "-x \"a b\"";
  description.Flags = CPackageDescription::kFlagDeleteDataFile;
  ASSERT_EQ(Upload(description, "program"), 0u);
  ASSERT_EQ(manager_->Install(""), 0u);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Progress(), (Status{100, kStateSucc, ""}));
  const std::string full = platform::ResolveFullPath(directory_.string(), "tool.bin");
  ASSERT_EQ(processes_.started.size(), 1u);
  // The program path is resolved against the transfer directory and quoted, the working directory
  // is the transfer directory, and the file is made executable first.
  EXPECT_EQ(processes_.started[0].first, "\"" + full + "\" -x \"a b\"");
  EXPECT_EQ(processes_.started[0].second, directory_.string());
  EXPECT_EQ(processes_.madeExecutable, std::vector<std::string>{full});
  EXPECT_FALSE(std::filesystem::exists(In("tool.bin")));  // delete-after
}

TEST_F(InstallManagerTest, ContainerRequestExtractsTheNamedEntry) {
  // Two entries share the name Tools; the type 5 entry in between has no payload. The backslash in
  // an entry's file name becomes a subdirectory on extraction.
  WriteContainer(In("setup.bin"), {{Package(0, "tools\\a.exe", "Tools"), "first"},
                                   {Package(5, "", "Docs"), ""},
                                   {Package(0, "tools\\b.exe", "Tools"), "second"}});
  ASSERT_EQ(manager_->Install("setup.bin::Tools"), 0u) << LastError();
  ASSERT_TRUE(WaitIdle());
  // Of two entries with one name the later one in the file wins.
  EXPECT_EQ(ReadWholeFile(In("tools/b.exe")), "second");
  // A file named after the extracted program plus ".mki" is left in the transfer directory itself.
  EXPECT_TRUE(std::filesystem::exists(In("b.exe.mki")));
  EXPECT_FALSE(std::filesystem::exists(In("tools/a.exe")));
  EXPECT_EQ(Progress(), (Status{100, kStateSucc, ""}));
}

TEST_F(InstallManagerTest, RequestFormsAndTheirErrors) {
  struct Case {
    std::string request;
    std::uint32_t result;
    std::string error;
  };
  // The container's only entry has an empty name, so "setup.bin::" finds it while
  // "setup.bin::Tools" finds nothing.
  WriteContainer(In("setup.bin"), {{Package(5, "", ""), ""}});
  const Case cases[] = {
      {"setup.bin", kEInvalidArg, "No '...::<Productname>' specified"},
      {"::Tools", kEInvalidArg, "No '<filename>::...' specified"},
      {"missing.bin::Tools", kFileNotFound, "Specified M&K Installer file not found"},
      {"setup.bin::Tools", kEFail, "Specified MKI package not found"},
      {"setup.bin::", 0, ""},  // selects the entry with an empty name
  };
  for (const Case& c : cases) {
    EXPECT_EQ(manager_->Install(c.request), c.result) << c.request;
    EXPECT_EQ(LastError(), c.error) << c.request;
    // A failing request also sets the progress to 100 percent error with the same text LastError
    // returned.
    if (c.result != 0) {
      EXPECT_EQ(Progress(), (Status{100, kStateErr, c.error})) << c.request;
    }
  }
}

TEST_F(InstallManagerTest, UnsupportedTypesAndNothingToInstall) {
  struct Case {
    std::uint32_t type;
    std::uint32_t execType;
    Status status;
  };
  // Exec type 3 and package types 2, 3 and 6 fail with one prefix and the reason in parentheses;
  // type 5 succeeds without running anything, which the check after the loop covers for all cases.
  const Case cases[] = {
      {0, 3, {100, kStateErr, "Install failed: invalid version (Unsupported exec type)"}},
      {2, 0, {100, kStateErr, "Install failed: invalid version (Unsupported package type)"}},
      {3, 0, {100, kStateErr, "Install failed: invalid version (Unsupported package type)"}},
      {6, 0, {100, kStateErr, "Install failed: invalid version (Unsupported package type)"}},
      {5, 0, {100, kStateSucc, ""}},
  };
  for (const Case& c : cases) {
    CPackageDescription description = Package(c.type, "x.bin");
    description.ExecType = c.execType;
    // Only a record is transferred, with no payload bytes.
    ASSERT_EQ(Transfer(0, RecordBytes(description)), 0u);
    // kEFail is expected exactly for the error rows, 0 for the others.
    EXPECT_EQ(manager_->Install(""), c.status.state == kStateErr ? kEFail : 0u) << c.type;
    EXPECT_EQ(Progress(), c.status) << c.type;
  }
  EXPECT_TRUE(processes_.started.empty());
}

TEST_F(InstallManagerTest, BusyEngineRefusesASecondInstall) {
  processes_.ends = false;  // the program runs until the test lets it end
  ASSERT_EQ(Upload(Package(0, "slow.bin"), "x"), 0u);
  ASSERT_EQ(manager_->Install(""), 0u);
  // The refusal also overwrites the progress with the busy error, until the first installation
  // ends and reports its own success.
  EXPECT_EQ(manager_->Install(""), kBusy);
  EXPECT_EQ(LastError(), "Another installation is still in progress");
  EXPECT_EQ(Progress(), (Status{100, kStateErr, "Another installation is still in progress"}));
  processes_.ends = true;
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Progress(), (Status{100, kStateSucc, ""}));
}

// The switches come with each installation: the next one goes by its own
// (how the stored value becomes a switch: tests/service/access_settings_test).
TEST_F(InstallManagerTest, IgnoreProgramExitCodeTurnsAFailingProgramIntoASuccess) {
  struct Row {
    const char* name;
    InstallSwitches switches;
    Status expected;
  };
  const Status failed{100, kStateErr, "Program exited with code 3"};
  const Row rows[] = {
      {"default", InstallSwitches{}, failed},
      {"on", InstallSwitches{.ignoreProgramExitCode = true}, {100, kStateSucc, ""}},
      {"off again", InstallSwitches{.ignoreProgramExitCode = false}, failed},
  };
  // Every row's program exits with 3; the rows run in order on one manager, so "off again" shows
  // that the previous row's switch does not carry over.
  processes_.exitCode = 3;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(Upload(Package(0, "tool.bin"), "program"), 0u);
    ASSERT_EQ(manager_->Install("", row.switches), 0u);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Progress(), row.expected);
  }
}

TEST_F(InstallManagerTest, PathsResolveAgainstTheTransferDirectoryAndLeaveTheCurrentOneAlone) {
  const auto before = std::filesystem::current_path();
  // An absolute file name is written where it points, not under the transfer directory.
  const std::string elsewhere = (directory_ / "abs" / "p.bin").string();
  CPackageDescription description = Package(0, elsewhere);
  ASSERT_EQ(Upload(description, "absolute"), 0u);
  // Backslashes count as separators: "..", "up", ".." resolves from the transfer directory to its
  // parent, and the unchanged current path shows resolution never changes directory.
  ASSERT_EQ(Upload(Package(0, "..\\up\\..\\rel.bin"), "relative"), 0u);
  EXPECT_EQ(ReadWholeFile(elsewhere), "absolute");
  // ".." of the transfer directory is its parent: the name says so.
  EXPECT_EQ(ReadWholeFile(directory_.parent_path() / "rel.bin"), "relative");
  std::filesystem::remove(directory_.parent_path() / "rel.bin");
  EXPECT_EQ(std::filesystem::current_path(), before);
}

TEST_F(InstallManagerTest, WithoutTheRegistryValueTheDefaultDirectoryHolds) {
  // With no value in the registry the manager falls back to the platform default directory.
  CFakeRegistry empty;
  CInstallManager manager(InstallPlatform{empty, processes_, installer_, shutdown_});
  EXPECT_EQ(manager.TransferDirectory(), platform::DefaultTransferDirectory());
}

TEST_F(InstallManagerTest, TransferDirectoryIsOnePlaceWhateverItsSeparators) {
  // As written on the other system, with a trailing separator: the directory
  // the manager creates is the one the files go to, not a name of its own.
  const std::string stored = directory_.string() + "\\incoming\\";
  // stray is the stored text as one literal name; where backslash is no separator it would be a
  // single oddly named entry beside the real directory.
  const std::filesystem::path stray = directory_.string() + "\\incoming";
  registry_.PutString(kPlatformKey, CInstallManager::kTransferDirectoryValue, stored);
  manager_ = std::make_unique<CInstallManager>(
      InstallPlatform{registry_, processes_, installer_, shutdown_});
  ASSERT_EQ(Upload(Package(0, "p.bin"), "data"), 0u);
  EXPECT_EQ(ReadWholeFile(directory_ / "incoming" / "p.bin"), "data");
  EXPECT_EQ(manager_->TransferDirectory(), platform::ResolveFullPath(stored, "."));
  // The error code lets cleanup ignore failures instead of throwing.
  std::error_code ignored;
  EXPECT_TRUE(std::filesystem::is_directory(directory_ / "incoming"));
  // stray may exist only where it names the same directory the files went to.
  EXPECT_FALSE(std::filesystem::exists(stray) && stray != directory_ / "incoming");
  std::filesystem::remove_all(stray, ignored);
}

TEST_F(InstallManagerTest, LastErrorIsHandedOutOnce) {
  // Reading LastError clears it, so the second read is empty.
  manager_->Install("no-colons");
  EXPECT_EQ(LastError(), "No '...::<Productname>' specified");
  EXPECT_EQ(LastError(), "");
}

TEST_F(InstallManagerTest, RebootRunsTheConfiguredCommandOrFails) {
  // Without a reboot command in the registry the reboot fails and sets both the error text and the
  // progress; once the value is set it is handed unchanged to the shutdown fake.
  EXPECT_EQ(manager_->Reboot(), kEFail);
  EXPECT_EQ(LastError(), "System Reboot Failed.");
  EXPECT_EQ(Progress(), (Status{100, kStateErr, "System Reboot Failed."}));
  registry_.PutString(kPlatformKey, CInstallManager::kRebootCommandValue, "touch /tmp/x");
  EXPECT_EQ(manager_->Reboot(), 0u);
  EXPECT_EQ(shutdown_.Commands().back(), "touch /tmp/x");
}

TEST_F(InstallManagerTest, PatchPropertyIsRewrittenBeforeTheInstallerStep) {
  CPackageDescription description = Package(1, "fix.msp");
  // Type 1 goes to the patch call. Inside PATCH, ';' separates files and a doubled quote stands
  // for one quote in a name; each file is resolved against the transfer directory while A=1 and
  // B=2 keep their places, and ALLUSERS, MK_REMOTE_INSTALL and REBOOT are put in front.
  description.CommandLine = "A=1 PATCH=\"one.msp;my \"\"two\"\".msp\" B=2";
  ASSERT_EQ(Transfer(0, RecordBytes(description)), 0u);
  ASSERT_EQ(manager_->Install(""), 0u);
  ASSERT_TRUE(WaitIdle());
  const std::string dir = directory_.string();
  ASSERT_EQ(installer_.calls.size(), 1u);
  EXPECT_EQ(installer_.calls[0],
            "patch " + platform::ResolveFullPath(dir, "fix.msp") +
                " ALLUSERS=2 MK_REMOTE_INSTALL=1 REBOOT=Suppress A=1 PATCH=\"" +
                platform::ResolveFullPath(dir, "one.msp") + ";" +
                platform::ResolveFullPath(dir, "my \"two\".msp") + "\" B=2");
}

}  // namespace
