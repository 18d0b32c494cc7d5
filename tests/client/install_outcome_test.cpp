// The one table of outcomes, as every tool reads it: vornctl's exit codes
// and JSON, the console's counts, and through the JSON the Ansible
// collection. A change to any row is a change every script sees.
#include "client/install_outcome.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "client/exit_codes.h"
#include "client/peer_json.h"

namespace {

using R = CInstallOutcome;

struct Row {
  R::Result result;
  const char* word;
  int exitCode;
  bool succeeded;
  bool rebootRequired;
  bool rebooted;
};

constexpr Row kExpected[] = {
    {R::kInstalled, "installed", kExitOk, true, false, false},
    {R::kRebootRequired, "reboot required", kExitRebootRequired, true, true, false},
    // Asked for with --reboot, or the installer's 1641: the restart is
    // under way, so nothing is left to do and the exit code says success.
    {R::kRebooting, "rebooting", kExitOk, true, true, true},
    {R::kDelivered, "delivered", kExitOk, true, false, false},
    {R::kFailed, "failed", kExitInstallFailed, false, false, false},
    {R::kTimedOut, "timed out", kExitTimedOut, false, false, false},
    {R::kUnreachable, "unreachable", kExitUnreachable, false, false, false},
    {R::kAborted, "aborted", kExitAborted, false, false, false},
    // The outcome is unknown: the same exit code as a time-out, no success.
    {R::kLostContact, "lost contact", kExitTimedOut, false, false, false},
};

TEST(InstallOutcomes, EveryResultHasItsWordExitCodeAndBooleans) {
  ASSERT_EQ(OutcomeRows().size(), std::size(kExpected));
  std::set<std::string> words;
  for (const Row& row : kExpected) {
    SCOPED_TRACE(row.word);
    CInstallOutcome outcome;
    outcome.result = row.result;
    outcome.state = 3;  // a failure comes after the installation ran
    EXPECT_STREQ(ResultWord(row.result), row.word);
    EXPECT_EQ(ExitCodeOf(outcome), row.exitCode);
    EXPECT_EQ(outcome.Succeeded(), row.succeeded);
    EXPECT_EQ(OutcomeRowOf(row.result).rebootRequired, row.rebootRequired);
    // The JSON every tool writes carries the same.
    EXPECT_EQ(OutcomeFields(row.result), (nlohmann::json{{"result", row.word},
                                                         {"succeeded", row.succeeded},
                                                         {"rebootRequired", row.rebootRequired},
                                                         {"rebooted", row.rebooted}}));
    EXPECT_TRUE(words.insert(row.word).second) << "a word names one result only";
  }
}

// A failure before any progress state was read is the server's refusal
// (its error queue said why), which scripts tell from a failed installation.
TEST(InstallOutcomes, AFailureRefusedBeforeTheInstallationHasItsOwnExitCode) {
  CInstallOutcome refused;
  refused.result = R::kFailed;
  EXPECT_EQ(ExitCodeOf(refused), kExitServerError);
  refused.result = R::kTimedOut;
  EXPECT_EQ(ExitCodeOf(refused), kExitTimedOut);
}

TEST(InstallOutcomes, ANumberThatIsNoResultReadsAsAFailure) {
  const auto stray = static_cast<R::Result>(99);
  EXPECT_STREQ(ResultWord(stray), "failed");
  CInstallOutcome outcome;
  outcome.result = stray;
  EXPECT_FALSE(outcome.Succeeded());
}

}  // namespace
