/*
 * Tests CInstallEngine over the fake process and installer objects. Each test starts one step (an
 * executable or post-processing), polls until the worker thread leaves the busy state, then reads
 * the engine's status as percent, state and text. The fakes' atomic fields decide whether the
 * "program" ends and with which exit code or signal, and they record each command line, wait and
 * close so the tests can check what the engine did. A fresh engine is built for every test from
 * the fixture's fakes.
 */
#include "install/install_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "tests/install/install_fakes.h"
#include "tests/install/install_test_support.h"
#include "tests/support/running_server.h"

namespace {

using vorn_test::CFakeInstaller;
using vorn_test::CFakeProcesses;
using vorn_test::Status;

class InstallEngineTest : public testing::Test {
 protected:
  // Current gathers the engine's three out-parameters into one Status, so a single EXPECT_EQ
  // compares the whole outcome.
  Status Current() {
    Status status;
    engine_->GetStatus(&status.percent, &status.state, &status.text);
    return status;
  }
  // WaitIdle polls every 10 ms at most 500 times, about five seconds, and reports whether the
  // engine went idle, so a stuck step fails the assertion instead of hanging the test.
  bool WaitIdle() {
    for (int i = 0; i < 500 && engine_->IsBusy(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !engine_->IsBusy();
  }

  CFakeProcesses processes_;
  CFakeInstaller installer_;
  // engine_ is declared after the fakes it is built from, so it is destroyed before them; being a
  // unique_ptr lets a test destroy it early with reset.
  std::unique_ptr<CInstallEngine> engine_ =
      std::make_unique<CInstallEngine>(processes_, installer_);
};

TEST_F(InstallEngineTest, StartsIdleWithSuccess) {
  // Before any step, a fresh engine reports 0 percent, success and no text.
  EXPECT_EQ(Current(), (Status{0, kStateSucc, ""}));
  EXPECT_FALSE(engine_->IsBusy());
}

TEST_F(InstallEngineTest, ExecutableRunsQuotedPathWithArgumentsInTheDirectory) {
  // The zero return only means the step was accepted; the outcome is read once idle. The path is
  // quoted in the command line and the arguments follow as given.
  ASSERT_EQ(engine_->StartExecutable("/t/p.bin", "-a b", "/t", 0, false, false), 0u);
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(processes_.started.size(), 1u);
  EXPECT_EQ(processes_.started[0].first, "\"/t/p.bin\" -a b");
  EXPECT_EQ(processes_.started[0].second, "/t");
  EXPECT_EQ(Current(), (Status{100, kStateSucc, ""}));
}

TEST_F(InstallEngineTest, EmptyPathRunsTheArgumentsAloneAndDeletesNothing) {
  // With an empty path the arguments alone form the command line, and nothing is made executable
  // even though deletion is asked for by the fifth argument.
  ASSERT_EQ(engine_->StartExecutable("", "tool -v", "/t", 0, true, false), 0u);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(processes_.started.at(0).first, "tool -v");
  EXPECT_TRUE(processes_.madeExecutable.empty());
}

TEST_F(InstallEngineTest, NoWaitSucceedsAtOnceAndKeepsTheFile) {
  const auto directory = vorn_test::ScratchDirectory("vorn-engine");
  const auto file = directory / "p.bin";
  std::ofstream(file) << "x";
  // With ends false the fake's Wait would report a running program; a noWait of 1 must skip Wait
  // entirely, which the waited check confirms, and the file is not deleted.
  processes_.ends = false;
  ASSERT_EQ(engine_->StartExecutable(file.string().c_str(), "", "", 1, true, false), 0u);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Current(), (Status{100, kStateSucc, ""}));
  EXPECT_FALSE(processes_.waited);
  EXPECT_TRUE(std::filesystem::exists(file));
  std::filesystem::remove_all(directory);
}

// A program that is waited for ends the step with its exit code; one started
// without waiting, or any program while exit codes are ignored, succeeds once
// it has started. Its file goes after it ended, whatever the outcome.
TEST_F(InstallEngineTest, ExitCodeDecidesTheOutcomeOfAProgramThatIsWaitedFor) {
  struct Case {
    const char* name;
    std::uint32_t noWait;
    bool ignoreExitCode;
    std::uint32_t exitCode;
    std::uint32_t signal;
    bool exitCodeKnown;
    Status expected;
  };
  // The exit code 0xC0000005 is expected as unsigned decimal 3221225477. For the signal cases the
  // fake's ExitCode reports 128 plus the signal, yet the text must name the signal itself. noWait
  // 1 and 2 both skip waiting.
  const Case cases[] = {
      {"exit 0", 0, false, 0, 0, true, {100, kStateSucc, ""}},
      {"exit 3", 0, false, 3, 0, true, {100, kStateErr, "Program exited with code 3"}},
      {"exit 1", 0, false, 1, 0, true, {100, kStateErr, "Program exited with code 1"}},
      {"reboot required", 0, false, 3010, 0, true, {100, kStateBoot, ""}},
      {"reboot initiated", 0, false, 1641, 0, true, {100, kStateBoot, ""}},
      {"access violation, unsigned", 0, false, 0xC0000005u, 0, true,
       {100, kStateErr, "Program exited with code 3221225477"}},
      {"killed", 0, false, 0, 9, true, {100, kStateErr, "Program ended by signal 9"}},
      {"exit code unreadable", 0, false, 0, 0, false,
       {100, kStateErr, "Program ended, its exit code is unknown"}},
      {"exit 3, ignored", 0, true, 3, 0, true, {100, kStateSucc, ""}},
      {"killed, ignored", 0, true, 0, 15, true, {100, kStateSucc, ""}},
      {"exit 3010, ignored", 0, true, 3010, 0, true, {100, kStateSucc, ""}},
      {"exit 3, not waited for", 1, false, 3, 0, true, {100, kStateSucc, ""}},
      {"exit 3, not waited for (2)", 2, false, 3, 0, true, {100, kStateSucc, ""}},
  };
  const auto directory = vorn_test::ScratchDirectory("vorn-engine");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = directory / "p.bin";
    std::ofstream(file) << "x";
    processes_.exitCode = c.exitCode;
    processes_.signal = c.signal;
    processes_.exitCodeKnown = c.exitCodeKnown;
    ASSERT_EQ(engine_->StartExecutable(file.string().c_str(), "", "", c.noWait, true,
                                       c.ignoreExitCode),
              0u);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Current(), c.expected);
    // The file is deleted exactly when the program was waited for (noWait 0), whatever the
    // outcome, because deletion is requested in every case.
    EXPECT_EQ(std::filesystem::exists(file), c.noWait != 0);
  }
  std::filesystem::remove_all(directory);
}

TEST_F(InstallEngineTest, ProcessCreationFailureIsReported) {
  // The fake records the start, then fails it with code 2; the status stays at 0 percent with the
  // code in its text.
  processes_.startError = 2;
  ASSERT_EQ(engine_->StartExecutable("/missing", "", "", 0, false, false), 0u);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Current(), (Status{0, kStateErr, "Process creation error no. 2"}));
}

TEST_F(InstallEngineTest, SecondStartWhileBusyFailsAndLeavesTheStatus) {
  processes_.ends = false;
  ASSERT_EQ(engine_->StartExecutable("/p", "", "", 0, false, false), 0u);
  // The engine reports 50 percent while the program runs, so waiting for it ensures the first step
  // is under way before the second starts are tried.
  ASSERT_TRUE(vorn_test::WaitUntil([&] { return Current().percent == 50; }));
  // Both other start methods are refused with kFail while busy, and the running step's status is
  // left as it was.
  EXPECT_EQ(engine_->StartInstall("/x.msi", "", false), CInstallEngine::kFail);
  EXPECT_EQ(engine_->StartPostProcessing("/x"), CInstallEngine::kFail);
  EXPECT_EQ(Current(), (Status{50, kStateRun, "Invoking executable."}));
  // Letting the program end lets the worker finish before the fixture is torn down.
  processes_.ends = true;
  ASSERT_TRUE(WaitIdle());
}

// A program that never ends must not hold up whoever releases the device
// (a session that ends, a new selection, the service's stop).
TEST_F(InstallEngineTest, HungProgramDoesNotBlockTheEngineGoingAway) {
  processes_.ends = false;
  ASSERT_EQ(engine_->StartExecutable("/hangs", "", "", 0, true, false), 0u);
  // waited proves the worker is already inside the hung Wait before the engine is destroyed.
  ASSERT_TRUE(vorn_test::WaitUntil([&] { return processes_.waited.load(); }));
  const auto start = std::chrono::steady_clock::now();
  // The reset must finish within two seconds although the program never ends, and the process
  // handle must still be closed exactly once.
  vorn_test::RunWithin("deleting an engine whose program hangs", 5000, [&] { engine_.reset(); });
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(processes_.closed, 1);
}

TEST_F(InstallEngineTest, PostProcessingWithoutObserverSucceeds) {
  // With no observer set, post-processing goes straight to 100 percent success.
  ASSERT_EQ(engine_->StartPostProcessing("/f"), 0u);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Current(), (Status{100, kStateSucc, ""}));
}

}  // namespace
