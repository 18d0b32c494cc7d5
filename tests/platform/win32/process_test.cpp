// What the installation engine learns of a program that has ended: its exit
// code as the full 32 bits, and never a signal.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WindowsProcessTest, ExitCodeOfAnEndedProgramIsReportedWhole) {
  struct Case {
    const char* code;  // as cmd's "exit" takes it
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"0", 0},
      {"3", 3},
      {"3010", 3010},
      {"-1073741819", 0xC0000005u},
  };
  platform::IProcessApi& processes = platform::Processes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    platform::ProcessHandle process = nullptr;
    ASSERT_EQ(processes.Start(std::string("cmd.exe /c exit ") + c.code, "", process), 0u);
    ASSERT_TRUE(processes.Wait(process, 30000));
    std::uint32_t code = 99;
    EXPECT_TRUE(processes.ExitCode(process, code));
    EXPECT_EQ(code, c.expected);
    std::uint32_t signal = 0;
    EXPECT_FALSE(processes.EndedBySignal(process, signal));
    processes.Close(process);
  }
}

}  // namespace
