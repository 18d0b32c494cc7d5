#include "client/package_installer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "client/socket_session.h"
#include "platform/socket.h"
#include "tests/support/scripted_server.h"

namespace {

using vorn_test::CScriptedServer;

// A server whose progress answers follow a script (the last one repeats);
// the selection, the identity and every error query succeed.
struct ProgressServer {
  explicit ProgressServer(std::vector<std::string> progress)
      : progress_(std::move(progress)),
        server([this](const std::string& message) -> std::optional<std::string> {
          if (message == "DIAG:UPD:PROG?") {
            const std::string answer = progress_[std::min(next_, progress_.size() - 1)];
            ++next_;
            return answer;
          }
          return CScriptedServer::IdentityAnswer(message);
        }) {}

  bool Received(const std::string& prefix) {
    const std::vector<std::string> messages = server.Messages();
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
  }
  // A message the client sends last may still be on its way to the server.
  bool Arrives(const std::string& prefix) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!Received(prefix) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return Received(prefix);
  }

  std::vector<std::string> progress_;
  std::size_t next_ = 0;
  CScriptedServer server;
};

class PackageInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dataPath_ = std::filesystem::temp_directory_path() /
                ("vorn-installer-test-" +
                 std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::ofstream(dataPath_, std::ios::binary) << "#!/bin/sh\nexit 0\n";
    package.description.FileName = "tool.sh";
    package.description.PackageType = CPackageDescription::kTypeExecutable;
    package.dataFile = dataPath_.string();
    package.dataBytes = std::filesystem::file_size(dataPath_);
    request.device = "1234.5678.02";
    Fresh();
  }
  void TearDown() override { std::filesystem::remove(dataPath_); }

  // A new session for each server a test starts.
  CSocketSession& Fresh() {
    session_ = std::make_unique<CSocketSession>();
    session_->SetPollInterval(50);
    reports.clear();
    return *session_;
  }

  CInstallOutcome Run(ProgressServer& server) {
    CSocketSession& session = *session_;
    session.SetTimeout(2000);
    session.Connect("127.0.0.1", server.server.Port());
    return InstallPackage(session, "127.0.0.1:" + std::to_string(server.server.Port()), package,
                          request, [&](const CInstallProgress& p) { reports.push_back(p); });
  }

  std::filesystem::path dataPath_;
  CInstallPackage package;
  CInstallRequest request;
  std::unique_ptr<CSocketSession> session_;
  std::vector<CInstallProgress> reports;
};

// The final state of the server's progress decides the result; a failure
// carries the server's text and a hint.
TEST_F(PackageInstallerTest, FinalStateDecidesTheResult) {
  struct Row {
    const char* answer;
    CInstallOutcome::Result result;
    bool hinted;
  };
  for (const Row& row :
       {Row{"100,SUCC,\"\"\n", CInstallOutcome::kInstalled, false},
        Row{"100,BOOT,\"Reboot required.\"\n", CInstallOutcome::kRebootRequired, false},
        // The installer installed and started the restart itself.
        Row{"100,ERR,\"Windows Installer error no. 1641\"\n", CInstallOutcome::kRebooting, false},
        Row{"100,ERR,\"Windows Installer error no. 3010\"\n", CInstallOutcome::kRebootRequired,
            false},
        // Only the installer's own text says so: another program's 1641 is its failure.
        Row{"100,ERR,\"Program exited with code 1641\"\n", CInstallOutcome::kFailed, true},
        Row{"100,ERR,\"Program exited with code 3\"\n", CInstallOutcome::kFailed, true},
        Row{"0,ERR,\"Process creation error no. 2\"\n", CInstallOutcome::kFailed, true}}) {
    SCOPED_TRACE(row.answer);
    ProgressServer server({"50,RUN,\"Invoking executable.\"\n", row.answer});
    Fresh();
    const CInstallOutcome outcome = Run(server);
    EXPECT_EQ(outcome.result, row.result);
    EXPECT_EQ(outcome.hint.empty(), !row.hinted) << outcome.hint;
    EXPECT_EQ(outcome.hostName, "lab-pc");
    EXPECT_EQ(outcome.serialNumber, "100042");
    EXPECT_EQ(outcome.vornId, "{0C1B3F0E-5D1A-4C33-9A51-7E1F2A3B4C5D}");
    if (row.result == CInstallOutcome::kFailed) {
      EXPECT_NE(outcome.text.find(row.answer[0] == '1' ? "code " : "no. 2"), std::string::npos);
      EXPECT_EQ(outcome.state, CClientSession::kErr);
    }
    EXPECT_TRUE(server.Received("DIAG:UPD:INST"));
  }
}

TEST_F(PackageInstallerTest, RebootWhenRequiredSendsTheReboot) {
  ProgressServer server({"100,BOOT,\"\"\n"});
  request.rebootWhenRequired = true;
  EXPECT_EQ(Run(server).result, CInstallOutcome::kRebooting);
  EXPECT_TRUE(server.Arrives("DIAG:UPD:BOOT"));
}

// 1641: the installer restarts the computer already; a second restart asked
// for on top of it would cut into the first one's boot.
TEST_F(PackageInstallerTest, RestartStartedByTheInstallerIsNotAskedForAgain) {
  ProgressServer server({"100,ERR,\"Windows Installer error no. 1641\"\n"});
  request.rebootWhenRequired = true;
  const CInstallOutcome outcome = Run(server);
  EXPECT_EQ(outcome.result, CInstallOutcome::kRebooting);
  EXPECT_TRUE(outcome.Succeeded());
  EXPECT_EQ(outcome.state, CClientSession::kErr);
  // Answered in order: anything sent before this query has arrived.
  session_->CheckError();
  EXPECT_FALSE(server.Received("DIAG:UPD:BOOT"));
}

// A data package is transferred whole and reported delivered; the
// install command never goes out.
TEST_F(PackageInstallerTest, DataPackageIsDeliveredNotInstalled) {
  for (const std::uint32_t type :
       {CPackageDescription::kTypeNotInstallable, CPackageDescription::kTypeNothing}) {
    ProgressServer server({"100,ERR,\"should not be asked\"\n"});
    Fresh();
    package.description.PackageType = type;
    const CInstallOutcome outcome = Run(server);
    EXPECT_EQ(outcome.result, CInstallOutcome::kDelivered);
    EXPECT_EQ(outcome.percent, 100);
    EXPECT_TRUE(server.Received("DIAG:UPD:TRAN:CLOSE"));
    EXPECT_FALSE(server.Received("DIAG:UPD:INST"));
    EXPECT_FALSE(server.Received("DIAG:UPD:PROG?"));
  }
}

TEST_F(PackageInstallerTest, ContainerEntryIsInstalledByNameAndFollowed) {
  ProgressServer server({"40,INST,\"\"\n", "100,SUCC,\"\"\n"});
  package.description.PackageType = CPackageDescription::kTypeNothing;
  package.containerRequest = "tool.sh::Tools";
  EXPECT_EQ(Run(server).result, CInstallOutcome::kInstalled);
  EXPECT_TRUE(server.Received("DIAG:UPD:INST \"tool.sh::Tools\""));
}

// A server that reports progress for ever is given up at the deadline, on
// the container's road as on the plain one.
TEST_F(PackageInstallerTest, InstallationWithoutEndIsGivenUpAtTheDeadline) {
  for (const bool container : {false, true}) {
    SCOPED_TRACE(container);
    ProgressServer server({"50,RUN,\"Still running\"\n"});
    Fresh();
    package.containerRequest = container ? "tool.sh::Tools" : "";
    request.installDeadlineSeconds = 1;
    const auto start = std::chrono::steady_clock::now();
    const CInstallOutcome outcome = Run(server);
    EXPECT_EQ(outcome.result, CInstallOutcome::kTimedOut);
    EXPECT_NE(outcome.text.find("within 1 s"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
}

TEST_F(PackageInstallerTest, AbortEndsTheFollowAsAborted) {
  ProgressServer server({"50,RUN,\"Still running\"\n"});
  request.installDeadlineSeconds = 0;
  std::thread aborter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    session_->RequestAbort();
  });
  const CInstallOutcome outcome = Run(server);
  aborter.join();
  EXPECT_EQ(outcome.result, CInstallOutcome::kAborted);
}

// Transfer and installation are two phases; within one the percentage
// never goes back, even when the server's does (a rollback).
TEST_F(PackageInstallerTest, ProgressNeverRunsBackwardsWithinAPhase) {
  ProgressServer server({"60,INST,\"\"\n", "40,INST,\"Rollback.\"\n", "100,ERR,\"1603\"\n"});
  Run(server);
  ASSERT_FALSE(reports.empty());
  int last = -1;
  CInstallProgress::Phase phase = CInstallProgress::kSending;
  bool sawInstalling = false;
  for (const CInstallProgress& p : reports) {
    if (p.phase != phase) {
      EXPECT_EQ(phase, CInstallProgress::kSending) << "the phases go one way";
      phase = p.phase;
      last = -1;
    }
    sawInstalling = sawInstalling || p.phase == CInstallProgress::kInstalling;
    EXPECT_GE(p.percent, last);
    last = p.percent;
  }
  EXPECT_TRUE(sawInstalling);
}

// A refusal in the error queue (here of the device) ends the road before
// anything is transferred, with the server's entry as the text.
TEST_F(PackageInstallerTest, RefusedSelectionEndsBeforeTheTransfer) {
  CScriptedServer refusing([](const std::string& message) -> std::optional<std::string> {
    if (message == "SYST:ERR?") return std::string("-224,\"Illegal parameter value\"\n");
    return CScriptedServer::IdentityAnswer(message);
  });
  session_->SetTimeout(2000);
  session_->Connect("127.0.0.1", refusing.Port());
  const CInstallOutcome outcome =
      InstallPackage(*session_, "here", package, request, InstallProgressCallback());
  EXPECT_EQ(outcome.result, CInstallOutcome::kFailed);
  EXPECT_EQ(outcome.state, -1);
  EXPECT_NE(outcome.text.find("Illegal parameter value"), std::string::npos);
  const std::vector<std::string> messages = refusing.Messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "DIAG:UPD:TRAN:OPEN DATA"), 0);
}

// The entry name goes out only after the whole transfer; one that cannot
// travel is refused before the selection, so a package stored with it
// sends nothing at all.
TEST_F(PackageInstallerTest, UnsendableContainerEntryFailsBeforeAnythingIsSent) {
  ProgressServer server({"100,SUCC,\"\"\n"});
  package.SetContainerEntry("tool.sh", "Tools'\nDIAG:PROD:GRO 'INJECTED-LF");
  const CInstallOutcome outcome = Run(server);
  EXPECT_EQ(outcome.result, CInstallOutcome::kFailed);
  EXPECT_NE(outcome.text.find("cannot be sent to a server"), std::string::npos) << outcome.text;
  EXPECT_FALSE(outcome.hint.empty());
  session_->ClearErrors();
  EXPECT_TRUE(server.Arrives("*CLS"));
  EXPECT_EQ(server.server.Messages(), std::vector<std::string>{"*CLS"});
}

// A server that goes away once the installation may have begun leaves its
// outcome unknown: said so at once, not as a failure nor as a time-out.
// Before that, nothing was installed, and the broken connection is told.
TEST_F(PackageInstallerTest, ServerThatGoesAwayIsToldByWhenItWent) {
  struct Row {
    const char* closeAfter;
    CInstallOutcome::Result result;
    const char* text;
  };
  for (const Row& row : {
           Row{"DIAG:UPD:PROG?", CInstallOutcome::kLostContact, "the outcome is unknown"},
           Row{"DIAG:UPD:INST ''", CInstallOutcome::kLostContact, "the outcome is unknown"},
           Row{"DIAG:UPD:TRAN:OPEN DATA", CInstallOutcome::kUnreachable, "closed the connection"},
       }) {
    SCOPED_TRACE(row.closeAfter);
    ProgressServer server({"50,RUN,\"\"\n"});
    Fresh();
    server.server.CloseAfterAnswering(row.closeAfter);
    request.installDeadlineSeconds = 0;
    const auto start = std::chrono::steady_clock::now();
    const CInstallOutcome outcome = Run(server);
    EXPECT_EQ(outcome.result, row.result) << ResultWord(outcome.result) << ": " << outcome.text;
    EXPECT_NE(outcome.text.find(row.text), std::string::npos) << outcome.text;
    EXPECT_EQ(outcome.text.find("did not answer"), std::string::npos) << outcome.text;
    EXPECT_FALSE(outcome.hint.empty());
    EXPECT_FALSE(outcome.Succeeded());
    // Well before the session's time-out of 2 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  }
}

// A server that does not have the device says which ones it has.
TEST_F(PackageInstallerTest, UnknownDeviceIsAnsweredWithTheServersDevices) {
  CScriptedServer refusing([](const std::string& message) -> std::optional<std::string> {
    if (message == "SYST:ERR?") {
      return std::string("-224,\"Illegal parameter value;Device not available\"\n");
    }
    if (message == "DIAG:PROD:CAT?") return std::string("\"1234.5678.02\",\"__TRL_Tool__\"\n");
    return CScriptedServer::IdentityAnswer(message);
  });
  request.device = "9999.0000.01";
  session_->SetTimeout(2000);
  session_->Connect("127.0.0.1", refusing.Port());
  const CInstallOutcome outcome =
      InstallPackage(*session_, "here", package, request, InstallProgressCallback());
  EXPECT_EQ(outcome.result, CInstallOutcome::kFailed);
  EXPECT_EQ(outcome.state, -1);
  EXPECT_NE(outcome.text.find("Device not available"), std::string::npos) << outcome.text;
  EXPECT_NE(outcome.hint.find("no device 9999.0000.01"), std::string::npos) << outcome.hint;
  EXPECT_NE(outcome.hint.find("1234.5678.02, __TRL_Tool__"), std::string::npos) << outcome.hint;
}

}  // namespace
