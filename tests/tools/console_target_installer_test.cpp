#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "tests/support/scripted_server.h"
#include "tools/console/target_installer.h"

namespace vornctl::console {
namespace {

using vorn_test::CScriptedServer;
using namespace std::chrono_literals;

std::optional<std::string> Answer(const std::string& message) {
  if (message == "DIAG:PROD:CAT?") return std::string("\"1234.5678.02\"\n");
  if (message == "DIAG:UPD:PROG?") return std::string("100,SUCC,\"\"\n");
  return CScriptedServer::IdentityAnswer(message);
}

class TargetInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    package.description.FileName = "";
    package.description.PackageType = CPackageDescription::kTypeNothing;
  }

  static ServerLink LinkTo(const CScriptedServer& server) {
    return ServerLink{"127.0.0.1:" + std::to_string(server.Port()), {}};
  }

  Package package;
};

// The job's stop for one target and the console's cancel each end a running
// installation as aborted at once (the server holds its answers back); the
// job can tell which it was, and another installation is not touched.
TEST_F(TargetInstallerTest, EachStopEndsTheRunningInstallationOnly) {
  for (const bool byConsole : {false, true}) {
    SCOPED_TRACE(byConsole ? "console" : "follow");
    std::atomic<bool> selected{false};
    CScriptedServer held([&](const std::string& message) -> std::optional<std::string> {
      if (message.rfind("DIAG:PROD:SEL", 0) == 0) selected = true;
      if (selected && message == "*IDN?") return std::nullopt;
      return Answer(message);
    });
    FollowControl follow;
    auto running = std::async(std::launch::async, [&] {
      return InstallOnServer(LinkTo(held), "1234.5678.02", package, {}, follow);
    });
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!selected && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(50ms);
    if (byConsole) {
      follow.Cancel();
    } else {
      follow.Stop();
    }
    ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(running.get().result, CInstallOutcome::kAborted);
    EXPECT_EQ(follow.Stopped(), !byConsole);

    CScriptedServer next(Answer);
    FollowControl fresh;
    EXPECT_EQ(InstallOnServer(LinkTo(next), "1234.5678.02", package, {}, fresh).result,
              CInstallOutcome::kDelivered);
  }
}

// A relaying server's refusal is the outcome's text, kept as the console
// keeps a peer's text, with the relay's hint.
TEST_F(TargetInstallerTest, RelayRefusalIsUnreachableWithTheHint) {
  CScriptedServer relay([](const std::string& message) -> std::optional<std::string> {
    if (message.rfind("DIAG:VORN:CONN?", 0) == 0) return std::string("2250\n");
    return Answer(message);
  });
  ServerLink link = LinkTo(relay);
  link.to = {"{A}"};
  FollowControl follow;
  const CInstallOutcome outcome = InstallOnServer(link, "1234.5678.02", package, {}, follow);
  EXPECT_EQ(outcome.result, CInstallOutcome::kUnreachable);
  EXPECT_NE(outcome.text.find("no relay to {A}: 2250"), std::string::npos) << outcome.text;
  EXPECT_FALSE(outcome.hint.empty());
}

}  // namespace
}  // namespace vornctl::console
