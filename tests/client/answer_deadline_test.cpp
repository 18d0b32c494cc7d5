// Peers that send a byte now and then and never finish: each answer is
// bounded by the time-out as a whole, and an installation by its deadline,
// however often a single receive succeeds.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/error.h"
#include "client/package_installer.h"
#include "client/socket_session.h"
#include "install/package_description.h"
#include "tests/support/scripted_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using vorn_test::CScriptedServer;

// Far longer than any bound below at one byte every 50 ms: without a bound
// on the whole answer, a call would wait for all of it.
const std::string kNeverEnds(600, 'x');
constexpr std::chrono::milliseconds kDripInterval{50};

// A server that answers everything at once, except the messages `drips`
// picks: their answers come one byte at a time, and with `endless` never end
// their line. `drips` is asked once about each message, in order.
class DrippingServer {
 public:
  DrippingServer(std::function<bool(const std::string&)> drips, bool endless,
                 std::chrono::milliseconds interval = kDripInterval)
      : drips_(std::move(drips)),
        endless_(endless),
        server_([this](const std::string& message) -> std::optional<std::string> {
          dripping_ = drips_(message);
          if (dripping_ && endless_) return kNeverEnds;
          if (message == "DIAG:UPD:PROG?") return std::string("100,SUCC,\"\"\n");
          if (message.rfind("DIAG:VORN:SCAN?", 0) == 0) return std::string("\"{x}\"\n");
          return CScriptedServer::IdentityAnswer(message);
        }) {
    server_.DripAnswers([this](const std::string&) { return dripping_; }, interval);
  }
  std::uint16_t Port() const { return server_.Port(); }

 private:
  std::function<bool(const std::string&)> drips_;
  bool endless_;
  bool dripping_ = false;  // the server thread's verdict on the message it answers
  CScriptedServer server_;
};

// The SYST:ERR? that follows a data block, not the ones before the transfer.
std::function<bool(const std::string&)> BlockAnswer() {
  auto sawBlock = std::make_shared<bool>(false);
  return [sawBlock](const std::string& m) {
    if (m.rfind("DIAG:UPD:TRAN:DATA ", 0) == 0) *sawBlock = true;
    return *sawBlock && m == "SYST:ERR?";
  };
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(AnswerDeadline, AnswerThatNeverEndsFailsAtTheTimeOutOfTheWholeAnswer) {
  struct Row {
    const char* name;
    std::function<bool(const std::string&)> drips;
    // Runs the call; true when it ended as a time-out.
    std::function<bool(CSocketSession&)> call;
    double atLeast;  // the time-out the call runs with, in seconds
  };
  const auto timedOut = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const Fernway::CError& error) {
      return error.IsTimeout();
    }
    return false;
  };
  const std::vector<Row> rows = {
      {"identification", [](const std::string& m) { return m == "*IDN?"; },
       [](CSocketSession& s) {
         s.Identify();
         return !s.IsIdentityRead() && !s.IsIdentified();
       },
       1.0},
      {"progress answer", [](const std::string& m) { return m == "DIAG:UPD:PROG?"; },
       [&](CSocketSession& s) { return timedOut([&] { s.PollProgress(); }); }, 1.0},
      {"scan answer", [](const std::string& m) { return m.rfind("DIAG:VORN:SCAN?", 0) == 0; },
       [&](CSocketSession& s) {
         return timedOut([&] { s.ScanServers({1000, "ALL", std::nullopt, {"__TRL_Tool__"}}); });
       },
       1.0},
      // A transfer runs with at least 5 s.
      {"block answer", BlockAnswer(),
       [&](CSocketSession& s) {
         CPackageDescription description;
         std::istringstream data("payload");
         return timedOut([&] { s.Install(description, data, 7); });
       },
       5.0},
  };
  for (const Row& row : rows) {
    DrippingServer peer(row.drips, true);
    CSocketSession session;
    session.SetTimeout(1000);
    session.Connect("127.0.0.1", peer.Port());
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(row.call(session)) << row.name;
    const double seconds = SecondsSince(start);
    EXPECT_GE(seconds, row.atLeast - 0.05) << row.name;
    EXPECT_LT(seconds, row.atLeast + 8.0) << row.name;
    EXPECT_EQ(session.GetTimeout(), 1000u) << row.name;
  }
}

class InstallationDeadline : public ::testing::Test {
 protected:
  void SetUp() override {
    dataPath_ = std::filesystem::temp_directory_path() /
                ("vorn-deadline-test-" +
                 std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::ofstream(dataPath_, std::ios::binary) << "#!/bin/sh\nexit 0\n";
    package.description.FileName = "tool.sh";
    package.description.PackageType = CPackageDescription::kTypeExecutable;
    package.dataFile = dataPath_.string();
    package.dataBytes = std::filesystem::file_size(dataPath_);
    request.device = "1234.5678.02";
  }
  void TearDown() override { std::filesystem::remove(dataPath_); }

  std::filesystem::path dataPath_;
  CInstallPackage package;
  CInstallRequest request;
};

// The deadline covers the whole road: a server whose every answer comes in
// time, but slowly, and one whose block answer never ends while the answer
// time-out is far away, are both given up at the deadline, as timed out.
TEST_F(InstallationDeadline, DeadlineBoundsTheWholeInstallation) {
  struct Row {
    const char* name;
    std::function<bool(const std::string&)> drips;
    bool endless;
    std::chrono::milliseconds interval;
  };
  const std::vector<Row> rows = {
      // About half a second for each answer, well within the time-out; the
      // road asks a dozen and more of them.
      {"every answer slow", [](const std::string&) { return true; }, false,
       std::chrono::milliseconds(25)},
      {"a block answer that never ends", BlockAnswer(), true, kDripInterval},
  };
  for (const Row& row : rows) {
    DrippingServer server(row.drips, row.endless, row.interval);
    CSocketSession session;
    session.SetPollInterval(50);
    session.SetTimeout(30000);
    session.Connect("127.0.0.1", server.Port());
    request.installDeadlineSeconds = 2;
    const Clock::time_point start = Clock::now();
    const CInstallOutcome outcome =
        InstallPackage(session, "here", package, request, InstallProgressCallback());
    const double seconds = SecondsSince(start);
    EXPECT_EQ(outcome.result, CInstallOutcome::kTimedOut)
        << row.name << ": " << ResultWord(outcome.result) << ", " << outcome.text;
    EXPECT_NE(outcome.text.find("within 2 s"), std::string::npos) << row.name << ": " << outcome.text;
    EXPECT_GE(seconds, 1.9) << row.name;
    EXPECT_LT(seconds, 10.0) << row.name;
    // The deadline was this installation's only.
    EXPECT_FALSE(session.Deadline().has_value()) << row.name;
  }
}

}  // namespace
