/*
 * Tests the POSIX process layer behind IProcessApi: starting a command line in a working
 * directory, waiting, reading the exit status or ending signal, reporting start failures as
 * Windows error numbers, and running the reboot command. The fixture makes a fresh scratch
 * directory per test and removes it afterwards. WriteReporter puts a shell script there without
 * exec permission, so a test that runs it calls MakeExecutable first. Tests follow Start, Wait,
 * ExitCode or EndedBySignal, then Close.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/shutdown.h"
#include "tests/install/install_test_support.h"

namespace {

namespace fs = std::filesystem;

class PosixProcessTest : public testing::Test {
 protected:
  PosixProcessTest() : directory_(vorn_test::ScratchDirectory("vorn-process")) {}
  ~PosixProcessTest() override { fs::remove_all(directory_); }

  // A program that writes its directory and arguments, one a line.
  std::string WriteReporter(const std::string& name) {
    const std::string path = (directory_ / name).string();
    std::ofstream(path)
        << "#!/bin/sh\npwd > out.txt\nfor a in \"$@\"; do echo \"[$a]\" >> out.txt; done\n";
    // Owner read and write only: the script cannot run until MakeExecutable, which the
    // not-executable start failure relies on.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    return path;
  }

  fs::path directory_;
};

TEST_F(PosixProcessTest, TransferredProgramRunsWithItsArgumentsInTheDirectory) {
  const std::string program = WriteReporter("setup.sh");
  platform::IProcessApi& processes = platform::Processes();
  processes.MakeExecutable(program);
  EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);
  platform::ProcessHandle process = nullptr;
  // The command line quotes the program and one argument and escapes a quote with a backslash; the
  // expected output shows the split: -a, then "b c" as one argument, then d"e with its quote kept.
  ASSERT_EQ(processes.Start("\"" + program + "\" -a \"b c\" d\\\"e", directory_.string(), process),
            0u);
  ASSERT_TRUE(processes.Wait(process, 5000));
  std::uint32_t code = 99;
  EXPECT_TRUE(processes.ExitCode(process, code));
  EXPECT_EQ(code, 0u);
  processes.Close(process);
  // pwd's first line shows that the child ran in directory_.
  EXPECT_EQ(vorn_test::ReadWholeFile(directory_ / "out.txt"),
            directory_.string() + "\n[-a]\n[b c]\n[d\"e]\n");
}

// Two sessions at once: while one still writes its program, the other's
// fork copies the open file, and until that child execs, exec of the first
// program fails with ETXTBSY. Held open here (as a forked copy would be) for
// a moment, the program still starts.
TEST_F(PosixProcessTest, ProgramHeldOpenForWritingBrieflyStillStarts) {
  const std::string program = WriteReporter("busy.sh");
  platform::IProcessApi& processes = platform::Processes();
  processes.MakeExecutable(program);
  // O_APPEND opens for writing without truncating the script; the thread closes it after 100 ms,
  // so Start is called while the file is still open for writing and must still succeed.
  const int writer = open(program.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  std::thread closer([writer] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    close(writer);
  });
  platform::ProcessHandle process = nullptr;
  const std::uint32_t started = processes.Start("\"" + program + "\"", directory_.string(), process);
  // Joined before any ASSERT, since returning with a joinable std::thread would call
  // std::terminate.
  closer.join();
  ASSERT_EQ(started, 0u);
  ASSERT_TRUE(processes.Wait(process, 5000));
  processes.Close(process);
  EXPECT_TRUE(fs::exists(directory_ / "out.txt"));
}

TEST_F(PosixProcessTest, ExitStatusAndEndingSignalAreReported) {
  struct Case {
    const char* command;
    bool signalled;
    std::uint32_t number;  // the signal, else the exit code
    std::uint32_t exitCode;
  };
  // A signalled case expects exit code 128 plus the signal number, as a shell reports it; e.g.
  // signal 9 gives 137.
  const Case cases[] = {
      {"/bin/sh -c \"exit 0\"", false, 0, 0},
      {"/bin/sh -c \"exit 3\"", false, 3, 3},
      {"/bin/sh -c \"exit 255\"", false, 255, 255},
      {"/bin/sh -c \"kill -9 $$\"", true, 9, 128 + 9},
      {"/bin/sh -c \"kill -TERM $$\"", true, 15, 128 + 15},
  };
  platform::IProcessApi& processes = platform::Processes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    platform::ProcessHandle process = nullptr;
    ASSERT_EQ(processes.Start(c.command, "/", process), 0u);
    ASSERT_TRUE(processes.Wait(process, 5000));
    // 99 marks an untouched output; for unsignalled cases the signal value is not checked.
    std::uint32_t signal = 99;
    EXPECT_EQ(processes.EndedBySignal(process, signal), c.signalled);
    if (c.signalled) {
      EXPECT_EQ(signal, c.number);
    }
    std::uint32_t code = 99;
    EXPECT_TRUE(processes.ExitCode(process, code));
    EXPECT_EQ(code, c.exitCode);
    processes.Close(process);
  }
}

TEST_F(PosixProcessTest, StartFailuresCarryWindowsErrorNumbers) {
  platform::IProcessApi& processes = platform::Processes();
  platform::ProcessHandle process = nullptr;
  // A missing program gives 2, a script without exec permission 5, and a missing working directory
  // 267; after a failed start the handle stays null.
  EXPECT_EQ(processes.Start("\"" + (directory_ / "missing").string() + "\"", "/", process), 2u);
  EXPECT_EQ(process, nullptr);
  const std::string program = WriteReporter("not-executable.sh");
  EXPECT_EQ(processes.Start("\"" + program + "\"", "/", process), 5u);
  EXPECT_EQ(processes.Start("/bin/true", (directory_ / "nodir").string(), process), 267u);
}

TEST_F(PosixProcessTest, RebootRunsTheConfiguredCommandOnly) {
  const fs::path marker = directory_ / "rebooted";
  // An empty command returns false, and so does a command that fails, such as /bin/false; success
  // is seen through the marker file that touch creates.
  EXPECT_FALSE(platform::SystemShutdown().Reboot(""));
  EXPECT_TRUE(platform::SystemShutdown().Reboot("touch \"" + marker.string() + "\""));
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_FALSE(platform::SystemShutdown().Reboot("/bin/false"));
}

}  // namespace
