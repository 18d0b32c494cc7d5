/*
 * Checks IdentifyServer and ReadServiceVersion against a scripted server. Server answers the
 * catalogue query with two device ids and leaves every other query to the identity answers, and
 * Connected starts that server and then connects a session to it. The tests check the facts read
 * from the answers and the messages sent before "*IDN?". They also check how a refused selection,
 * a silent peer, oversized answers and the tool device's identity are handled.
 */
#include "client/server_facts.h"

#include <gtest/gtest.h>

#include <climits>

#include "client/socket_session.h"
#include "tests/support/scripted_server.h"

namespace {

using vorn_test::CScriptedServer;
using List = std::vector<std::string>;

std::optional<std::string> Server(const std::string& message) {
  // "1234.5678.02" comes first in this catalogue, so it is the device picked when a request names
  // none.
  if (message == "DIAG:PROD:CAT?") return std::string("\"1234.5678.02\",\"__TRL_Tool__\"\n");
  return CScriptedServer::IdentityAnswer(message);
}

struct Connected {
  // server is declared before session, so it is built and has a port before the constructor body
  // connects.
  explicit Connected(CScriptedServer::Responder responder) : server(std::move(responder)) {
    session.SetTimeout(2000);
    session.Connect("127.0.0.1", server.Port());
  }
  CScriptedServer server;
  CSocketSession session;
};

TEST(ServerFactsTest, IdentifiesThroughTheFirstDeviceOfTheCatalogue) {
  Connected c(Server);
  // Besides the device, each expected fact comes from the scripted identity answers. vornId keeps
  // its quotes, and BareVornId removes them.
  const CServerFacts facts = IdentifyServer(c.session);
  ASSERT_TRUE(facts.identified);
  EXPECT_EQ(facts.device, "1234.5678.02");
  EXPECT_EQ(facts.hostName, "lab-pc");
  EXPECT_EQ(facts.serialNumber, "100042");
  EXPECT_EQ(facts.model, "VORN");
  EXPECT_EQ(facts.materialNumber, "1234.5678.02");
  EXPECT_EQ(facts.deviceVersion, "1.20");
  EXPECT_EQ(facts.protocolVersion, 210);
  EXPECT_EQ(facts.macAddress, "00-11-22-33-44-55");
  EXPECT_EQ(facts.vornId, "\"{0C1B3F0E-5D1A-4C33-9A51-7E1F2A3B4C5D}\"");
  EXPECT_EQ(facts.BareVornId(), "{0C1B3F0E-5D1A-4C33-9A51-7E1F2A3B4C5D}");
}

// What goes on the wire before the identity queries, for each way the
// tools and the federation ask: the bytes each has always sent.
TEST(ServerFactsTest, RequestDecidesTheMessagesBeforeTheIdentity) {
  struct Row {
    const char* device;  // none: the catalogue's first
    bool clearErrors;
    bool checkSelection;
    List before;
  };
  const Row rows[] = {
      {nullptr,
       true,
       true,
       {"*CLS", "DIAG:PROD:CAT?", "DIAG:PROD:SEL \"1234.5678.02\"", "SYST:ERR?"}},
      {nullptr, true, false, {"*CLS", "DIAG:PROD:CAT?", "DIAG:PROD:SEL \"1234.5678.02\""}},
      {"1234.5678.02", false, true, {"DIAG:PROD:SEL \"1234.5678.02\"", "SYST:ERR?"}},
  };
  // Only the prefix before the identity queries is compared. Without clearErrors, "*CLS" is not
  // sent; a named device skips the catalogue query; without checkSelection, the "SYST:ERR?" after
  // the selection is not sent.
  for (const Row& row : rows) {
    CIdentifyRequest request;
    if (row.device != nullptr) request.device = row.device;
    request.clearErrors = row.clearErrors;
    request.checkSelection = row.checkSelection;
    Connected c(Server);
    ASSERT_TRUE(IdentifyServer(c.session, request).identified);
    List messages = c.server.Messages();
    // Makes sure a message follows the prefix, so that the "*IDN?" check below indexes within the
    // list.
    ASSERT_GT(messages.size(), row.before.size());
    messages.resize(row.before.size());
    EXPECT_EQ(messages, row.before);
    EXPECT_EQ(c.server.Messages()[row.before.size()], "*IDN?");
  }
}

// A refused selection is the server's error when the selection is checked.
TEST(ServerFactsTest, CheckedSelectionThrowsTheRefusal) {
  // Every error query reports -221, so the selection of "9999" reads as refused and IdentifyServer
  // throws instead of returning facts.
  Connected c([](const std::string& message) -> std::optional<std::string> {
    if (message == "SYST:ERR?") return std::string("-221,\"Device not available\"\n");
    return Server(message);
  });
  CIdentifyRequest request;
  request.device = "9999";
  EXPECT_THROW(IdentifyServer(c.session, request), Fernway::CError);
}

// A peer that does not answer the identity is no server: not identified,
// nothing of it kept; RequireIdentified throws as the session does.
TEST(ServerFactsTest, SilentPeerIsNotIdentified) {
  Connected c([](const std::string& message) -> std::optional<std::string> {
    if (message == "*IDN?") return std::nullopt;
    return Server(message);
  });
  // A one-second timeout bounds the wait for the identity answer that never comes.
  c.session.SetTimeout(1000);
  const CServerFacts facts = IdentifyServer(c.session);
  EXPECT_FALSE(facts.identified);
  EXPECT_TRUE(facts.hostName.empty());
  EXPECT_THROW(facts.RequireIdentified(), Fernway::CError);
}

// A hostile server's long answers with line ends are kept bounded; the
// texts stay as they came otherwise, for the caller to escape.
TEST(ServerFactsTest, HostileAnswersAreBounded) {
  // Each text is 200 KiB. The host name also carries CR LF in its middle, and the protocol version
  // is too large for an int.
  const std::string huge(200 * 1024, 'h');
  Connected c([&](const std::string& message) -> std::optional<std::string> {
    if (message == "DIAG:VORN:HOST?") return "\"" + huge + "\r\n" + huge + "\"\n";
    if (message == "DIAG:VORN:ID?") return "\"{x}\r" + huge + "\"\n";
    if (message == "DIAG:PROD:ID?") return "M&K," + huge + "/12345678901234567890," + huge + "\n";
    if (message == "DIAG:UPD:TRAN:VERS?") return std::string("99999999999999999999,1\n");
    return Server(message);
  });
  const CServerFacts facts = IdentifyServer(c.session);
  ASSERT_TRUE(facts.identified);
  // The oversized version is clamped to INT_MAX.
  EXPECT_EQ(facts.protocolVersion, INT_MAX);
  for (const std::string* text : {&facts.hostName, &facts.vornId, &facts.materialNumber,
                                  &facts.deviceVersion, &facts.model, &facts.macAddress}) {
    EXPECT_LE(text->size(), CServerFacts::kLongestFact);
  }
  // The host name is cut to exactly kLongestFact, not dropped.
  EXPECT_EQ(facts.hostName.size(), CServerFacts::kLongestFact);
  // The 20-digit serial is out of range, so "000000" is kept instead.
  EXPECT_EQ(facts.serialNumber, "000000");  // out of range: none
}

TEST(ServerFactsTest, ServiceVersionComesFromTheToolDevice) {
  Connected c([](const std::string& message) -> std::optional<std::string> {
    if (message == "*IDN?") return std::string("Marrow&Keplin,VORN,__TRL_Tool__/000000,2.35.2\n");
    return Server(message);
  });
  // The name and version are the second and last fields of the "*IDN?" answer, here "VORN" and
  // "2.35.2".
  const CServiceVersion version = ReadServiceVersion(c.session);
  EXPECT_EQ(version.name, "VORN");
  EXPECT_EQ(version.version, "2.35.2");
}

}  // namespace
