// The typed calls the tools make about servers, against a scripted server:
// the bytes they send and what they make of the answers.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/error.h"
#include "client/failure_hints.h"
#include "client/package_installer.h"
#include "client/socket_session.h"
#include "tests/support/scripted_server.h"

namespace {

using vorn_test::CScriptedServer;
using List = std::vector<std::string>;
using namespace std::string_literals;

// A server that answers `header` with `answer` and the error queue with
// `error`; every other query as the identity answers.
CScriptedServer::Responder Answering(const std::string& header, const std::string& answer,
                                     const std::string& error = "0,\"No error\"\n") {
  // Matching is by prefix, since rfind(header, 0) == 0 holds only when the message starts with
  // header; so "DIAG:VORN:SCAN?" also catches "DIAG:VORN:SCAN? 5000,ALL,0". The error queue is
  // matched only when the message is exactly "SYST:ERR?". The lambda copies its three texts
  // because it outlives this call.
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

// Returns the message of a Fernway::CError the call throws, or "" when it returns normally; an
// exception of any other type passes through and fails the test.
std::string ThrownText(const std::function<void()>& call) {
  try {
    call();
  } catch (const Fernway::CError& error) {
    return error.Message();
  }
  return "";
}

// Each request is given in the order timeout, mode, group, equipment numbers. A present group is
// sent as 1 and then the group in quotes, and an absent one as 0 with no group parameter. Quotes
// inside any text are doubled, so lab "east" goes out as "lab ""east""".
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
    // The expected message is streamed only to name the failing case.
    EXPECT_EQ(session.ScanServers(c.request), c.ids) << c.message;
    // Each scan is followed by exactly one error-queue query, whatever the answer held.
    EXPECT_EQ(server.Messages(), (List{c.message, "SYST:ERR?"}));
  }
}

TEST(ServerCalls, ScanRefusedByTheServerThrowsItsErrorEntry) {
  // The scan answer is a plain empty line, so only the error entry makes this call fail; the
  // thrown text is that entry as it came, line end included.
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
  // Surrounding quotes are removed, doubled quotes become single, and \n or \r\n is dropped. A
  // text that is not quoted, or has only an opening quote, is kept as it came.
  for (const auto& c : cases) {
    CScriptedServer server(Answering("DIAG:PROD:GRO?", c.answer));
    CSocketSession session;
    ConnectTo(session, server);
    EXPECT_EQ(session.DeviceGroup(), c.group) << c.answer;
    // Reading the group makes no error-queue query.
    EXPECT_EQ(server.Messages(), List{"DIAG:PROD:GRO?"});
  }
}

TEST(ServerCalls, RelayRequestQuotesBothNamesAndGivesTheAnswerAsItCame) {
  CScriptedServer server(Answering("DIAG:VORN:CONN?", "-10061,\"refused\"\n"));
  CSocketSession session;
  ConnectTo(session, server);
  // Both names are quoted with their quotes doubled, and the answer comes back raw, its error-like
  // text included, with no error-queue query after it.
  EXPECT_EQ(session.RequestRelay("lab-pc", "{A\"B}"), "-10061,\"refused\"\n");
  EXPECT_EQ(server.Messages(), List{"DIAG:VORN:CONN? \"lab-pc\",\"{A\"\"B}\""});
}

// The progress as a value: nothing reaches the progress callback, and an
// answer that cannot be read is thrown.
TEST(ServerCalls, ProgressIsReadAsAValue) {
  int reports = 0;
  // The context carries the address of reports, so each callback adds one to it.
  const auto count = [](std::uintptr_t context, int, int, const char*) {
    ++*reinterpret_cast<int*>(context);
  };
  {
    CScriptedServer server(Answering("DIAG:UPD:PROG?", "100,err,\"System Reboot Failed.\"\n"));
    CSocketSession session;
    session.SetProgressCallback(count, reinterpret_cast<std::uintptr_t>(&reports));
    ConnectTo(session, server);
    // "100,err,\"System Reboot Failed.\"" is read as percent 100, state kErr, and the text without
    // its quotes.
    const CProgressAnswer progress = session.ReadProgress();
    EXPECT_EQ(progress.percent, 100);
    EXPECT_EQ(progress.state, CClientSession::kErr);
    EXPECT_EQ(progress.text, "System Reboot Failed.");
    EXPECT_EQ(server.Messages(), List{"DIAG:UPD:PROG?"});
  }
  {
    // An UNDEF state is thrown as a protocol error instead of being returned.
    CScriptedServer server(Answering("DIAG:UPD:PROG?", "0,UNDEF,\"\"\n"));
    CSocketSession session;
    session.SetProgressCallback(count, reinterpret_cast<std::uintptr_t>(&reports));
    ConnectTo(session, server);
    EXPECT_EQ(ThrownText([&] { session.ReadProgress(); }), "Protocol Error: undefined progress");
  }
  // Neither read, the thrown one included, reached the callback.
  EXPECT_EQ(reports, 0);
}

TEST(ServerCalls, ErrorQueueEntriesComeAsTheyCame) {
  // The selection query is never sent; only the scripted error entry is used.
  CScriptedServer server(Answering("DIAG:PROD:SEL?", "", "-221,\"No Device ID selected\"\n"));
  CSocketSession session;
  ConnectTo(session, server);
  // ClearErrors sends "*CLS" and NextError sends "SYST:ERR?", as the message list below shows.
  session.ClearErrors();
  EXPECT_EQ(session.NextError(), "-221,\"No Device ID selected\"\n");
  EXPECT_EQ(session.ReadIdentification(), "Marrow&Keplin,VORN,1234.5678.02/100042,2.35.2\n");
  EXPECT_EQ(server.Messages(), (List{"*CLS", "SYST:ERR?", "*IDN?"}));
}

// A message the client sends last may still be on its way to the server.
List MessagesOnceArrived(CScriptedServer& server, std::size_t count) {
  // Polls every 5 ms for at most 2 s and returns what has arrived even when the count is not
  // reached, so the comparison shows what is missing.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (server.Messages().size() < count && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return server.Messages();
}

TEST(ServerCalls, TextsTravelAsOneParameterWithTheirQuotesDoubled) {
  const struct {
    std::function<void(CSocketSession&)> call;
    std::string message;
  } cases[] = {
      {[](CSocketSession& s) { s.Select("My\"Dev"); }, "DIAG:PROD:SEL \"My\"\"Dev\""},
      // A catalogue entry in its quotes goes on as it came...
      {[](CSocketSession& s) { s.Select("'it''s'"); }, "DIAG:PROD:SEL 'it''s'"},
      // ...but one that is not one whole parameter is a text like any other.
      {[](CSocketSession& s) { s.Select("\"a\"b\""); }, "DIAG:PROD:SEL \"\"\"a\"\"b\"\"\""},
      {[](CSocketSession& s) { s.StartInstallation("bundle.vpk::it's \"2\""); },
       "DIAG:UPD:INST \"bundle.vpk::it's \"\"2\"\"\""},
  };
  // The second case passes unchanged because it is one whole single-quoted parameter. The third is
  // not one, since its inner quote is not doubled, so each " becomes "" and the result is wrapped
  // in new quotes. In the fourth, the apostrophe needs no doubling inside double quotes.
  for (const auto& c : cases) {
    CScriptedServer server(&CScriptedServer::IdentityAnswer);
    CSocketSession session;
    ConnectTo(session, server);
    c.call(session);
    EXPECT_EQ(MessagesOnceArrived(server, 1), List{c.message});
  }
}

// A text that would end the command early, or that no server could read, is
// refused with the reason; nothing of its command goes out, and the session
// goes on.
TEST(ServerCalls, TextThatCannotTravelIsRefusedBeforeAnythingIsSent) {
  // A line end followed by a whole command, which would read as a second command if sent raw.
  const std::string injected = "\nDIAG:PROD:GRO 'INJECTED-LF'";
  const std::string controls = "it holds a line end or another control character";
  const struct {
    const char* name;
    std::function<void(CSocketSession&)> call;
    std::string reason;
  } cases[] = {
      {"device id", [&](CSocketSession& s) { s.Select("1234" + injected); }, controls},
      {"device id in quotes", [&](CSocketSession& s) { s.Select("'x'" + injected); }, controls},
      {"container entry",
       [&](CSocketSession& s) { s.StartInstallation("bundle.vpk::a'" + injected); }, controls},
      {"scan mode",
       [&](CSocketSession& s) {
         // A mode must be a single word, so the appended line end is refused with the word rule
         // instead of the control-character rule.
         s.ScanServers({1000, "ALL" + injected, std::nullopt, {}});
       },
       "only letters, digits and _ make a word"},
      {"scan mode with a comma",
       [&](CSocketSession& s) {
         s.ScanServers({1000, "ALL,1", std::nullopt, {}});
       },
       "only letters, digits and _ make a word"},
      {"device group",
       [&](CSocketSession& s) {
         s.ScanServers({1000, "ALL", "lab\r", {}});
       },
       controls},
      {"equipment number",
       [&](CSocketSession& s) {
         // The s suffix applies to the joined literal, so the number is the four bytes '1', '2',
         // NUL, '3', and the NUL is refused as a control character.
         s.ScanServers({1000,
                        "ALL",
                        std::nullopt,
                        {"12\0"
                         "3"s}});
       },
       controls},
      {"relay origin", [&](CSocketSession& s) { s.RequestRelay("pc\t1", "{A}"); }, controls},
      {"server id", [&](CSocketSession& s) { s.RequestRelay("pc", "{A}\x1b[2J"); }, controls},
      {"device id beyond the window", [&](CSocketSession& s) { s.Select(std::string(254, 'x')); },
       "it is too long (256 bytes quoted; a server reads at most 255)"},
  };
  for (const auto& c : cases) {
    // Labels every failure in this pass with the case name.
    SCOPED_TRACE(c.name);
    CScriptedServer server(Answering("DIAG:VORN:SCAN?", "\n"));
    CSocketSession session;
    ConnectTo(session, server);
    const std::string thrown = ThrownText([&] { c.call(session); });
    EXPECT_NE(thrown.find("cannot be sent to a server: " + c.reason), std::string::npos) << thrown;
    // The refusal shows the text escaped, so the message never holds a raw line end.
    EXPECT_EQ(thrown.find('\n'), std::string::npos) << "the text is shown escaped";
    // The refusal text must also be one that the failure hints recognise.
    EXPECT_FALSE(HintForServerText(thrown).empty());
    session.ClearErrors();
    // "*CLS" alone reaching the server shows that nothing of the refused command went out and that
    // the session still works.
    EXPECT_EQ(MessagesOnceArrived(server, 1), List{"*CLS"});
  }
}

TEST(ServerCalls, RefusalNamesTheTextEscaped) {
  CScriptedServer server(&CScriptedServer::IdentityAnswer);
  CSocketSession session;
  ConnectTo(session, server);
  // The label comes first, then the text in double quotes with the line end written as \n, then
  // the reason.
  EXPECT_EQ(ThrownText([&] { session.StartInstallation("a.vpk::x'\nDIAG:PROD:GRO 'I'"); }),
            "the container entry \"a.vpk::x'\\nDIAG:PROD:GRO 'I'\" cannot be sent to a server: "
            "it holds a line end or another control character");
}

// Setting a container entry takes the file name from the container, resets an executable type to
// kTypeNothing, and builds the request as "file::entry".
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
