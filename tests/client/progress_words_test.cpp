#include "client/progress_words.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// What a rollout line says for each report: the server's state words never
// reach people raw, and a program's fixed figure is not shown as progress.
TEST(ProgressWords, TheServersStateWordsBecomeWordsPeopleRead) {
  using P = CInstallProgress;
  const struct {
    P::Phase phase;
    int state;
    int percent;
    const char* text;
    const char* words;
    bool serverText;
  } cases[] = {
      {P::kSending, CClientSession::kTran, 0, "Initialize", "sending 0%", false},
      {P::kSending, CClientSession::kTran, 40, "Binary", "sending 40%", false},
      {P::kInstalling, CClientSession::kInst, 50, "Copying files", "installing 50%", true},
      // A program tells no figure: the server reports 50 for its whole run.
      {P::kInstalling, CClientSession::kRun, 50, "Invoking executable.", "running", true},
      {P::kInstalling, CClientSession::kSucc, 100, "", "installed", false},
      {P::kInstalling, CClientSession::kSucc, 100, "SUCC", "installed", false},
      {P::kInstalling, CClientSession::kBoot, 100, " boot ", "reboot required", false},
      {P::kInstalling, CClientSession::kErr, 30, "Error 1603", "failed", true},
      {P::kInstalling, CClientSession::kErr, 0, "ERR", "failed", false},
  };
  for (const auto& c : cases) {
    P progress;
    progress.phase = c.phase;
    progress.state = c.state;
    progress.percent = c.percent;
    progress.text = c.text;
    EXPECT_EQ(ProgressWords(progress), c.words) << c.text;
    EXPECT_EQ(HasServerText(progress), c.serverText) << c.text;
  }
}

}  // namespace
