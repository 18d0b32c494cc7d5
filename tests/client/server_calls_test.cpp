// The typed calls the tools make about servers, against a scripted server:
// the bytes they send and what they make of the answers.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/error.h"
#include "client/package_installer.h"
#include "client/socket_session.h"
#include "tests/support/scripted_server.h"

namespace {

using vorn_test::CScriptedServer;
using List = std::vector<std::string>;

// A server that answers `header` with `answer` and the error queue with
// `error`; every other query as the identity answers.
CScriptedServer::Responder Answering(const std::string& header, const std::string& answer,
                                     const std::string& error = "0,\"No error\"\n") {
  return [=](const std::string& message) -> std::optional<std::string> {
    if (message.rfind(header, 0) == 0) return answer;
    if (message == "SYST:ERR?") return error;
    return CScriptedServer::IdentityAnswer(message);
  };
}

void ConnectTo(CSocketSession& session, CScriptedServer& server) {
  session.SetTimeout(2000);
  session.Connect("127.0.0.1", server.Port());
}

std::string ThrownText(const std::function<void()>& call) {
  try {
    call();
  } catch (const Fernway::CError& error) {
    return error.Message();
  }
  return "";
}

TEST(ServerCalls, ScanSendsTheRequestQuotedAndReadsTheIdsFound) {
  const struct {
    CScanRequest request;
    std::string message;
    std::string answer;
    List ids;
  } cases[] = {
      {{5000, "ALL", std::nullopt, {"__TRL_Tool__"}},
       "DIAG:VORN:SCAN? 5000,ALL,0,\"__TRL_Tool__\"",
       "\"{A}\",\"{B}\"\n",
       {"{A}", "{B}"}},
      {{1000, "DIRECT", "lab \"east\"", {"1234.5678.02", "a\"b"}},
       "DIAG:VORN:SCAN? 1000,DIRECT,1,\"lab \"\"east\"\"\",\"1234.5678.02\",\"a\"\"b\"",
       "\"{A}\"\r\n",
       {"{A}"}},
      // Nothing found: an empty line, no empty id.
      {{1000, "ALL", std::nullopt, {}}, "DIAG:VORN:SCAN? 1000,ALL,0", "\n", {}},
      {{1000, "ALL", "", {}}, "DIAG:VORN:SCAN? 1000,ALL,1,\"\"", "\"x,y\",z\n", {"x,y", "z"}},
  };
  for (const auto& c : cases) {
    CScriptedServer server(Answering("DIAG:VORN:SCAN?", c.answer));
    CSocketSession session;
    ConnectTo(session, server);
    EXPECT_EQ(session.ScanServers(c.request), c.ids) << c.message;
    EXPECT_EQ(server.Messages(), (List{c.message, "SYST:ERR?"}));
  }
}

TEST(ServerCalls, ScanRefusedByTheServerThrowsItsErrorEntry) {
  CScriptedServer server(Answering("DIAG:VORN:SCAN?", "\n", "-128,\"timeout too low\"\n"));
  CSocketSession session;
  ConnectTo(session, server);
  EXPECT_EQ(ThrownText([&] {
              session.ScanServers({1, "ALL", std::nullopt, {}});
            }),
            "-128,\"timeout too low\"\n");
}

TEST(ServerCalls, DeviceGroupComesWithoutQuotesOrLineEnd) {
  const struct {
    std::string answer;
    std::string group;
  } cases[] = {
      {"\"lab-east\"\n", "lab-east"},
      {"\"\"\n", ""},
      {"\"say \"\"hi\"\"\"\r\n", "say \"hi\""},
      {"unquoted\n", "unquoted"},
      {"\"open\n", "\"open"},
  };
  for (const auto& c : cases) {
    CScriptedServer server(Answering("DIAG:PROD:GRO?", c.answer));
    CSocketSession session;
    ConnectTo(session, server);
    EXPECT_EQ(session.DeviceGroup(), c.group) << c.answer;
    EXPECT_EQ(server.Messages(), List{"DIAG:PROD:GRO?"});
  }
}

TEST(ServerCalls, RelayRequestQuotesBothNamesAndGivesTheAnswerAsItCame) {
  CScriptedServer server(Answering("DIAG:VORN:CONN?", "-10061,\"refused\"\n"));
  CSocketSession session;
  ConnectTo(session, server);
  EXPECT_EQ(session.RequestRelay("lab-pc", "{A\"B}"), "-10061,\"refused\"\n");
  EXPECT_EQ(server.Messages(), List{"DIAG:VORN:CONN? \"lab-pc\",\"{A\"\"B}\""});
}

// The progress as a value: nothing reaches the progress callback, and an
// answer that cannot be read is thrown.
TEST(ServerCalls, ProgressIsReadAsAValue) {
  int reports = 0;
  const auto count = [](std::uintptr_t context, int, int, const char*) {
    ++*reinterpret_cast<int*>(context);
  };
  {
    CScriptedServer server(Answering("DIAG:UPD:PROG?", "100,err,\"System Reboot Failed.\"\n"));
    CSocketSession session;
    session.SetProgressCallback(count, reinterpret_cast<std::uintptr_t>(&reports));
    ConnectTo(session, server);
    const CProgressAnswer progress = session.ReadProgress();
    EXPECT_EQ(progress.percent, 100);
    EXPECT_EQ(progress.state, CClientSession::kErr);
    EXPECT_EQ(progress.text, "System Reboot Failed.");
    EXPECT_EQ(server.Messages(), List{"DIAG:UPD:PROG?"});
  }
  {
    CScriptedServer server(Answering("DIAG:UPD:PROG?", "0,UNDEF,\"\"\n"));
    CSocketSession session;
    session.SetProgressCallback(count, reinterpret_cast<std::uintptr_t>(&reports));
    ConnectTo(session, server);
    EXPECT_EQ(ThrownText([&] { session.ReadProgress(); }), "Protocol Error: undefined progress");
  }
  EXPECT_EQ(reports, 0);
}

TEST(ServerCalls, ErrorQueueEntriesComeAsTheyCame) {
  CScriptedServer server(Answering("DIAG:PROD:SEL?", "", "-221,\"No Device ID selected\"\n"));
  CSocketSession session;
  ConnectTo(session, server);
  session.ClearErrors();
  EXPECT_EQ(session.NextError(), "-221,\"No Device ID selected\"\n");
  EXPECT_EQ(session.ReadIdentification(), "Marrow&Keplin,VORN,1234.5678.02/100042,2.35.2\n");
  EXPECT_EQ(server.Messages(), (List{"*CLS", "SYST:ERR?", "*IDN?"}));
}

TEST(ServerCalls, ContainerEntryIsNamedFileColonColonEntry) {
  CInstallPackage package;
  package.description.PackageType = CPackageDescription::kTypeExecutable;
  package.SetContainerEntry("bundle.vpk", "Driver 2");
  EXPECT_EQ(package.description.FileName, "bundle.vpk");
  EXPECT_EQ(package.description.PackageType, CPackageDescription::kTypeNothing);
  EXPECT_EQ(package.containerRequest, "bundle.vpk::Driver 2");
  EXPECT_FALSE(package.IsDeliveredOnly());
}

}  // namespace
