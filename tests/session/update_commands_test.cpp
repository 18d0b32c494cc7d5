// The update commands over a real connection: upload, installation, progress,
// reboot and the handshake, as a tool sends them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "install/crc16.h"
#include "install/install_manager.h"
#include "install/install_platform.h"
#include "install/package_description.h"
#include "platform/file_system.h"
#include "platform/installer.h"
#include "platform/process.h"
#include "platform/registry_keys.h"
#include "protocol/wire_limits.h"
#include "service/access_settings.h"
#include "service/install_server.h"
#include "tests/install/install_fakes.h"
#include "tests/install/install_test_support.h"
#include "tests/support/running_server.h"
#include "tests/support/wire_client.h"

namespace {

namespace fs = std::filesystem;
using vorn_test::CRunningServer;
using vorn_test::CWireClient;

using vorn_test::kSelectTool;
using vorn_test::Block;
// The error queue's answer without its line feed.
const std::string kNoErrorText = "0,\"No error\"";

// Builds one DATA message for the chunk at the given byte offset, with the CRC-16/X.25 of exactly
// these bytes. A test that wants a bad checksum writes the line by hand instead, as "0,1,#13abc"
// and "0,7,#15hello" do below.
std::string ChunkMessage(std::size_t offset, const std::string& bytes) {
  return "DIAG:UPD:TRAN:DATA " + std::to_string(offset) + "," +
         std::to_string(Crc16X25(bytes.data(), bytes.size())) + "," + Block(bytes) + "\n";
}

// Wraps the bytes in OPEN, one DATA message per chunk, and CLOSE, each offset being the running
// position. A 40-byte program with chunk 16 goes out at offsets 0, 16 and 32, the last chunk 8
// bytes long because substr stops at the end. Empty bytes give OPEN and CLOSE with no DATA between
// them.
std::string TransferMessages(const std::string& kind, const std::string& bytes,
                             std::size_t chunk = 65536) {
  std::string out = "DIAG:UPD:TRAN:OPEN " + kind + "\n";
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    out += ChunkMessage(at, bytes.substr(at, chunk));
  }
  return out + "DIAG:UPD:TRAN:CLOSE\n";
}

class UpdateCommandsTest : public testing::Test {
 protected:
  UpdateCommandsTest() : directory_(vorn_test::ScratchDirectory("vorn-wire")) {
    // The transfer directory is pointed at the scratch directory before any client connects.
    // Uploads and the programs' working directory then land where the tests can read them and the
    // destructor can remove them.
    server_.Registry().PutString(kPlatformKey, CInstallManager::kTransferDirectoryValue,
                                 directory_.string());
    // Real programs and installer; the restart is never real here (the
    // posix backend's command is tested on its own).
    server_.Server().UseInstallPlatform(InstallPlatform{server_.Registry(), platform::Processes(),
                                                        platform::Installer(), shutdown_});
  }
  // The programs of these tests are shell scripts, which only the posix
  // backend starts (Wine would see /bin/sh, and refuse it with 193).
  static bool HasShell() { return platform::DefaultTransferDirectory().front() == '/'; }
  // Stops the server before removing the directory, so no installation is still writing into it
  // while it is deleted.
  ~UpdateCommandsTest() override {
    server_.StopAndDelete();
    fs::remove_all(directory_);
  }

  // Sends the lines and reads one answer line per query among them.
  std::string Ask(CWireClient& client, const std::string& lines) {
    EXPECT_TRUE(client.Send(lines));
    // Only one line is read, so each call carries at most one query; the answers are compared
    // against text without the line feed.
    return client.ReadLine();
  }
  std::string Progress(CWireClient& client) { return Ask(client, "DIAG:UPD:PROG?\n"); }
  // Polls the progress query up to 300 times, 20 ms apart (about 6 s plus round trips), until the
  // state is neither RUN nor INST. After the last try it returns whatever it saw, so a run that
  // never ends fails the caller's comparison instead of hanging.
  std::string WaitForFinalProgress(CWireClient& client) {
    std::string line;
    for (int i = 0; i < 300; ++i) {
      line = Progress(client);
      if (line.find(",RUN,") == std::string::npos && line.find(",INST,") == std::string::npos) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return line;
  }

  fs::path directory_;
  vorn_test::CFakeShutdown shutdown_;
  // Declared last so it is destroyed first, while the fake shutdown and the scratch path handed to
  // it still exist.
  CRunningServer server_;
};

TEST_F(UpdateCommandsTest, ProgressBeforeAnyInstallationIsSuccessAtZero) {
  CWireClient client;
  ASSERT_TRUE(client.Send(kSelectTool));
  // A progress answer is a percentage, a state and a quoted message; with nothing installed yet it
  // reads 0, SUCC and an empty message.
  EXPECT_EQ(Progress(client), "0,SUCC,\"\"");
}

TEST_F(UpdateCommandsTest, UploadAndInstallAnExecutable) {
  if (!HasShell()) GTEST_SKIP() << "no /bin/sh";
  CPackageDescription description;
  description.PackageType = CPackageDescription::kTypeExecutable;
  description.FileName = "setup.sh";
  description.CommandLine = "one \"two words\"";
  // The script writes its working directory and then each argument in brackets, so ran.txt shows
  // both where it ran and how the command line was split.
  const std::string program =
      "#!/bin/sh\npwd > ran.txt\nfor a in \"$@\"; do echo \"[$a]\" >> ran.txt; done\n";
  CWireClient client;
  // The program goes in 16-byte chunks to exercise several offsets in one transfer, and the
  // description travels first.
  ASSERT_TRUE(client.Send(kSelectTool +
                          TransferMessages("DESCR", vorn_test::RecordBytes(description)) +
                          TransferMessages("DATA", program, 16) + "DIAG:UPD:INST\n"));
  EXPECT_EQ(WaitForFinalProgress(client), "100,SUCC,\"\"");
  EXPECT_EQ(Ask(client, "SYST:ERR?\n"), kNoErrorText);
  EXPECT_EQ(vorn_test::ReadWholeFile(directory_ / "setup.sh"), program);
  EXPECT_TRUE(fs::exists(directory_ / "setup.sh.mki"));
  // The quoted "two words" must arrive as one argument, and the working directory must be the
  // transfer directory.
  EXPECT_EQ(vorn_test::ReadWholeFile(directory_ / "ran.txt"),
            directory_.string() + "\n[one]\n[two words]\n");
}

// The switch reaches the installation from the server's settings, and an
// edit while the service runs applies to the next installation.
TEST_F(UpdateCommandsTest, IgnoreProgramExitCodeFromTheStoreDecidesTheNextInstallation) {
  if (!HasShell()) GTEST_SKIP() << "no /bin/sh";
  std::vector<std::string> problems;
  // Loading the access settings first makes the server read its configuration from this store,
  // which the second installation depends on.
  ASSERT_TRUE(server_.Server().LoadAccessSettings(problems));
  CPackageDescription description;
  description.PackageType = CPackageDescription::kTypeExecutable;
  description.FileName = "fails.sh";
  CWireClient client;
  ASSERT_TRUE(client.Send(kSelectTool +
                          TransferMessages("DESCR", vorn_test::RecordBytes(description)) +
                          TransferMessages("DATA", "#!/bin/sh\nexit 3\n") + "DIAG:UPD:INST\n"));
  EXPECT_EQ(WaitForFinalProgress(client), "100,ERR,\"Program exited with code 3\"");
  // A REG_DWORD of 1, as four little-endian bytes, written while the service runs; the next INST
  // must see it without a restart.
  server_.Registry().Put(kConfigurationKey, kIgnoreProgramExitCodeValue, platform::kRegDword,
                         std::string("\1\0\0\0", 4));
  // INST alone installs the package already transferred once more, with no new upload.
  ASSERT_TRUE(client.Send("DIAG:UPD:INST\n"));
  EXPECT_EQ(WaitForFinalProgress(client), "100,SUCC,\"\"");
  EXPECT_EQ(Ask(client, "SYST:ERR?\n"), kNoErrorText);
}

TEST_F(UpdateCommandsTest, TransferFailuresAreQueued) {
  struct Case {
    const char* name;
    std::string lines;
    std::string error;
  };
  const std::string record = vorn_test::RecordBytes(CPackageDescription());
  const Case cases[] = {
      {"lower-case kind", "DIAG:UPD:TRAN:OPEN data\n", "-200,\"Execution error\""},
      {"data before a description", "DIAG:UPD:TRAN:OPEN DATA\n",
       "-200,\"Execution error;transfer of data without description is not possible\""},
      {"wrong checksum", "DIAG:UPD:TRAN:OPEN DESCR\nDIAG:UPD:TRAN:DATA 0,1,#13abc\n",
       "-200,\"Execution error;invalid checksum\""},
      {"repeated offset",
       "DIAG:UPD:TRAN:OPEN DESCR\n" + ChunkMessage(0, "abc") + ChunkMessage(0, "abc"),
       "-200,\"Execution error;unexpected offset value\""},
      {"description past its limit",
       "DIAG:UPD:TRAN:OPEN DESCR\n" + ChunkMessage(0, std::string(kLargestDescriptionBytes, 'd')) +
           ChunkMessage(kLargestDescriptionBytes, "d"),
       "-200,\"Execution error;package description larger than 65536 bytes; the transfer was "
       "dropped\""},
      {"install request without a double colon", "DIAG:UPD:INST 'setup.bin'\n",
       "-200,\"Execution error;No '...::<Productname>' specified\""},
      {"handshake on the service's own device", "DIAG:UPD:CHAP:PRES\n",
       "-200,\"Execution error;Preset not possible\""},
      {"short response", "DIAG:UPD:CHAP:RESP " + Block(std::string(127, 'r')) + "\n",
       "-161,\"Invalid block data;size of response too small\""},
      {"begin on the service's own device", "DIAG:UPD:INST:BEG\n", "-200,\"Execution error\""},
  };
  for (const Case& c : cases) {
    CWireClient client;
    // Each case gets a fresh connection. The second query must find the queue empty, so every
    // failure queues exactly one entry.
    EXPECT_EQ(Ask(client, kSelectTool + c.lines + "SYST:ERR?\n"), c.error) << c.name;
    EXPECT_EQ(Ask(client, "SYST:ERR?\n"), kNoErrorText) << c.name;
  }
}

TEST_F(UpdateCommandsTest, ChecksumRetryAtTheSameOffsetCompletesTheTransfer) {
  CPackageDescription description;
  description.FileName = "data.bin";
  description.PackageType = CPackageDescription::kTypeNothing;
  CWireClient client;
  ASSERT_TRUE(client.Send(kSelectTool +
                          TransferMessages("DESCR", vorn_test::RecordBytes(description)) +
                          "DIAG:UPD:TRAN:OPEN DATA\nDIAG:UPD:TRAN:DATA 0,7,#15hello\n" +
                          ChunkMessage(0, "hello") + "DIAG:UPD:TRAN:CLOSE\n"));
  // The rejected chunk did not advance the expected offset, so the correct chunk at offset 0 is
  // accepted, and only one error is queued.
  EXPECT_EQ(Ask(client, "SYST:ERR?\n"), "-200,\"Execution error;invalid checksum\"");
  EXPECT_EQ(Ask(client, "SYST:ERR?\n"), kNoErrorText);
  EXPECT_EQ(vorn_test::ReadWholeFile(directory_ / "data.bin"), "hello");
}

TEST_F(UpdateCommandsTest, ChallengeOnTheServicesOwnDeviceIsABlockOfZeros) {
  CWireClient client;
  ASSERT_TRUE(client.Send(kSelectTool + "DIAG:UPD:CHAP:CHAL?\n"));
  // 134 bytes: "#3128" says three length digits follow and gives 128 as the byte count, then come
  // 128 zero bytes and the line feed, so 5 + 128 + 1 = 134.
  EXPECT_EQ(client.Read(134), "#3128" + std::string(128, '\0') + "\n");
  EXPECT_EQ(Ask(client, "SYST:ERR?\n"),
            "-200,\"Execution error;Command not allowed in this state\"");
}

TEST_F(UpdateCommandsTest, RebootWithoutACommandFailsVisibly) {
  CWireClient client;
  ASSERT_TRUE(client.Send(kSelectTool + "DIAG:UPD:BOOT\n"));
  // Without a configured reboot command, the failure shows only in the progress answer, and the
  // error queue stays empty.
  EXPECT_EQ(Progress(client), "100,ERR,\"System Reboot Failed.\"");
  EXPECT_EQ(Ask(client, "SYST:ERR?\n"), kNoErrorText);
}

TEST_F(UpdateCommandsTest, RebootHandsTheConfiguredCommandOn) {
  server_.Registry().PutString(kPlatformKey, CInstallManager::kRebootCommandValue, "touch /tmp/x");
  CWireClient client;
  ASSERT_TRUE(client.Send(kSelectTool + "DIAG:UPD:BOOT\n"));
  EXPECT_EQ(Progress(client), "0,SUCC,\"\"");
  EXPECT_EQ(Ask(client, "SYST:ERR?\n"), kNoErrorText);
  // The command reaches the fake shutdown exactly as stored and is not run, while progress stays
  // at 0 with SUCC.
  EXPECT_EQ(shutdown_.Commands(), std::vector<std::string>{"touch /tmp/x"});
}

// A chunk is written after its verdict went out. A write that fails then is
// not lost: the next error query reports it, and the transfer is over.
TEST_F(UpdateCommandsTest, WriteFailureAfterTheVerdictReachesTheNextErrorQuery) {
  if (!HasShell()) GTEST_SKIP() << "no /dev/full";
  // Pointing the transfer directory at /dev makes the file named full the device /dev/full, which
  // opens but fails every write with no space left on the device.
  server_.Registry().PutString(kPlatformKey, CInstallManager::kTransferDirectoryValue, "/dev");
  CPackageDescription description;
  description.FileName = "full";
  description.PackageType = CPackageDescription::kTypeNothing;
  CWireClient client;
  ASSERT_TRUE(
      client.Send(kSelectTool + TransferMessages("DESCR", vorn_test::RecordBytes(description))));
  const std::string first =
      Ask(client, "DIAG:UPD:TRAN:OPEN DATA\n" + ChunkMessage(0, "hello") + "SYST:ERR?\n");
  const std::string second =
      Ask(client, ChunkMessage(5, "world") + "DIAG:UPD:TRAN:CLOSE\nSYST:ERR?\n");
  // The detail names the full disk, in words a client recognises.
  const std::string failed =
      "-200,\"Execution error;error in writing file: No space left on device\"";
  // The query right behind the chunk may come before or after the write.
  EXPECT_TRUE((first == kNoErrorText && second == failed) || first == failed)
      << first << " / " << second;
  EXPECT_NE(Ask(client, "SYST:ERR?\n"), kNoErrorText);  // the chunk after it was refused
}

// A program that never ends must not keep the session's end, and with it the
// server's stop, waiting for ever.
TEST_F(UpdateCommandsTest, HungProgramDoesNotBlockTheSessionEnd) {
  if (!HasShell()) GTEST_SKIP() << "no /bin/sleep";
  CPackageDescription description;
  description.PackageType = CPackageDescription::kTypeExecutable;
  // With no file name and the program given as the command line, no data is uploaded, and the
  // program runs far longer than the test allows.
  description.FileName = "";
  description.CommandLine = "/bin/sleep 30";
  {
    CWireClient client;
    ASSERT_TRUE(client.Send(kSelectTool +
                            TransferMessages("DESCR", vorn_test::RecordBytes(description)) +
                            "DIAG:UPD:INST\n"));
    // Gives the installation time to start the program, so progress reports the invoke step at 50
    // with RUN.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Progress(client), "50,RUN,\"Invoking executable.\"");
  }
  // Leaving the block closes the first connection while sleep still runs. Within 5 s, a new
  // selection must show fresh progress and the server must stop, instead of waiting out the 30 s
  // of sleep.
  vorn_test::RunWithin("a new selection and the server's stop", 5000, [&] {
    CWireClient client;
    EXPECT_EQ(Ask(client, kSelectTool + "DIAG:UPD:PROG?\n"), "0,SUCC,\"\"");
    server_.StopAndDelete();
  });
}

}  // namespace
