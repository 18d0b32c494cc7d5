#include "client/install_door.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "client/package_files.h"
#include "platform/socket.h"
#include "tests/support/scripted_server.h"

namespace {

using vorn_test::CScriptedServer;
using namespace std::chrono_literals;

// Answers a catalogue, the identity and every error query; the progress
// ends in SUCC.
std::optional<std::string> InstallingServer(const std::string& message) {
  if (message == "DIAG:PROD:CAT?") return std::string("\"1234.5678.02\"\n");
  if (message == "DIAG:UPD:PROG?") return std::string("100,SUCC,\"\"\n");
  return CScriptedServer::IdentityAnswer(message);
}

bool AnyStartsWith(const std::vector<std::string>& messages, const std::string& prefix) {
  return std::any_of(messages.begin(), messages.end(),
                     [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
}

class InstallDoorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dataPath_ =
        std::filesystem::temp_directory_path() /
        ("vorn-door-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::ofstream(dataPath_, std::ios::binary) << std::string(512 * 1024, 'x');
    package.description.FileName = "tool.sh";
    package.description.PackageType = CPackageDescription::kTypeExecutable;
    package.dataFile = dataPath_.string();
    package.dataBytes = std::filesystem::file_size(dataPath_);
    request.device = "1234.5678.02";
    request.answerTimeoutMs = 30000;
  }
  void TearDown() override { std::filesystem::remove(dataPath_); }

  static CInstallTarget Local(std::uint16_t port) {
    CInstallTarget target;
    target.host = "127.0.0.1";
    target.port = port;
    return target;
  }

  std::filesystem::path dataPath_;
  CInstallPackage package;
  CInstallRequest request;
};

// Nothing listens: the outcome tells so with the table's words and hint,
// and says the target was not reached.
TEST_F(InstallDoorTest, UnreachableTargetIsTheOutcomeWithAHint) {
  const CInstallOutcome outcome = Install(Local(1), package, request);
  EXPECT_EQ(outcome.result, CInstallOutcome::kUnreachable);
  EXPECT_FALSE(outcome.reached);
  EXPECT_EQ(outcome.socketError, platform::kWsaEconnrefused);
  EXPECT_NE(outcome.text.find("127.0.0.1:1"), std::string::npos) << outcome.text;
  EXPECT_FALSE(outcome.hint.empty());
}

// A stop while the server holds back the answer to a data block ends the
// installation as aborted at once, not after the 30 s answer time-out.
TEST_F(InstallDoorTest, StopEndsATransferInProgressPromptly) {
  std::atomic<bool> dataSent{false};
  CScriptedServer server([&](const std::string& message) -> std::optional<std::string> {
    if (message.rfind("DIAG:UPD:TRAN:OPEN DATA", 0) == 0) dataSent = true;
    if (dataSent && message == "SYST:ERR?") return std::nullopt;  // holds every answer back
    return InstallingServer(message);
  });
  request.window = 1;
  std::stop_source stop;
  std::chrono::steady_clock::time_point stoppedAt;
  std::thread stopper([&] {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!dataSent && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(100ms);
    stoppedAt = std::chrono::steady_clock::now();
    stop.request_stop();
  });
  const CInstallOutcome outcome =
      Install(Local(server.Port()), package, request, {}, stop.get_token());
  const auto ended = std::chrono::steady_clock::now();
  stopper.join();
  ASSERT_TRUE(dataSent);
  EXPECT_EQ(outcome.result, CInstallOutcome::kAborted);
  EXPECT_TRUE(outcome.reached);
  EXPECT_FALSE(AnyStartsWith(server.Messages(), "DIAG:UPD:INST"));
  // Generous: the point is that the stop does not wait for the 30 s time-out.
  EXPECT_LT(ended - stoppedAt, 5s);
}

// A stop asked before the call sends nothing.
TEST_F(InstallDoorTest, StopBeforeTheCallConnectsNowhere) {
  CScriptedServer server(InstallingServer);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(Install(Local(server.Port()), package, request, {}, stop.get_token()).result,
            CInstallOutcome::kAborted);
  EXPECT_TRUE(server.Messages().empty());
}

// Sizes beyond the one limit, those beyond the wire's 32 bits included
// (which would otherwise wrap to a small transfer), are refused with the
// hint before anything is sent.
TEST_F(InstallDoorTest, DataBeyondTheLimitIsRefusedBeforeSending) {
  for (const std::uint64_t bytes :
       {kLargestPackageData + 1, (std::uint64_t{1} << 32) + 1, std::uint64_t{5} << 30}) {
    SCOPED_TRACE(bytes);
    CScriptedServer server(InstallingServer);
    package.dataBytes = bytes;
    const CInstallOutcome outcome = Install(Local(server.Port()), package, request);
    EXPECT_EQ(outcome.result, CInstallOutcome::kFailed);
    EXPECT_NE(outcome.text.find(std::to_string(bytes)), std::string::npos) << outcome.text;
    EXPECT_NE(outcome.hint.find("2 GiB"), std::string::npos) << outcome.hint;
    EXPECT_TRUE(server.Messages().empty());
  }
}

// The same check guards the road itself for a caller that connected.
TEST_F(InstallDoorTest, RoadRefusesDataBeyondTheLimitBeforeTheSelection) {
  CScriptedServer server(InstallingServer);
  CSocketSession session;
  session.SetTimeout(2000);
  session.Connect("127.0.0.1", server.Port());
  package.dataBytes = (std::uint64_t{1} << 32) + 1;
  const CInstallOutcome outcome = InstallPackage(session, "here", package, request, {});
  EXPECT_EQ(outcome.result, CInstallOutcome::kFailed);
  EXPECT_FALSE(outcome.hint.empty());
  session.Close();
  EXPECT_FALSE(AnyStartsWith(server.Messages(), "DIAG:PROD:SEL"));
}

// The loader measures the data file in 64 bits and refuses it with the
// same words; the file is sparse, nothing of it is written.
TEST_F(InstallDoorTest, LoaderRefusesALargeDataFileWithTheHint) {
  std::filesystem::resize_file(dataPath_, (std::uint64_t{1} << 32) + 7);
  const std::filesystem::path description = dataPath_.string() + ".mki";
  {
    std::ofstream out(description, std::ios::binary);
    package.description.WriteTo(out);
  }
  CPackageFiles files;
  files.description = description.string();
  files.dataFile = dataPath_.string();
  CInstallPackage loaded;
  const std::optional<CPackageLoadFailure> failure = LoadInstallPackage(files, loaded);
  std::filesystem::remove(description);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, CPackageLoadFailure::kFile);
  EXPECT_NE(failure->text.headline.find("has 4294967303 bytes; a server takes at most 2147483648"),
            std::string::npos)
      << failure->text.headline;
  EXPECT_FALSE(failure->text.hint.empty());
}

// Through a relay path: each VORN id is asked of the server reached before
// it, then the road runs; a refusal ends it unreached with the relay's hint.
TEST_F(InstallDoorTest, RelayPathIsOpenedBeforeTheRoad) {
  struct Row {
    const char* answer;
    CInstallOutcome::Result result;
    bool reached;
    const char* text;
  };
  for (const Row& row :
       {Row{"0\n", CInstallOutcome::kInstalled, true, ""},
        Row{"2250\n", CInstallOutcome::kUnreachable, false, ": no relay to {A}: 2250"},
        Row{"2\n", CInstallOutcome::kUnreachable, false, "not found by that server's last scan"}}) {
    SCOPED_TRACE(row.answer);
    CScriptedServer server([&](const std::string& message) -> std::optional<std::string> {
      if (message.rfind("DIAG:VORN:CONN?", 0) == 0) return std::string(row.answer);
      return InstallingServer(message);
    });
    CInstallTarget target = Local(server.Port());
    target.relayTo = {"{A}", "{B}"};
    const CInstallOutcome outcome = Install(target, package, request);
    EXPECT_EQ(outcome.result, row.result);
    EXPECT_EQ(outcome.reached, row.reached);
    EXPECT_NE(outcome.text.find(row.text), std::string::npos) << outcome.text;
    const std::vector<std::string> messages = server.Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0].rfind("DIAG:VORN:CONN? ", 0), 0u) << messages[0];
    EXPECT_NE(messages[0].find("{A}"), std::string::npos);
    if (row.reached) {
      EXPECT_NE(messages[1].find("{B}"), std::string::npos) << messages[1];
      EXPECT_TRUE(AnyStartsWith(messages, "DIAG:UPD:INST"));
    } else {
      EXPECT_FALSE(outcome.hint.empty());
      EXPECT_EQ(messages.size(), 1u);
    }
  }
}

}  // namespace
