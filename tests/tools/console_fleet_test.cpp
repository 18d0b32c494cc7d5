// The console's fleet against stand-in servers on loopback: one row per
// server however it was reached, and a list that answers to a flood of
// made-up search answers do not grow without bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "client/tool_session.h"
#include "tests/support/scripted_server.h"
#include "tests/support/udp_responder.h"
#include "tools/console/fleet.h"

namespace {

using namespace vornctl::console;
using vorn_test::CScriptedServer;

const std::string kMagic = "16EC5C81EFCF44E1B6113D344AC9209F M&K TRLN ";
const std::string kIdAnswer = "\"{0C1B3F0E-5D1A-4C33-9A51-7E1F2A3B4C5D}\"\n";
const std::string kBareId = "{0C1B3F0E-5D1A-4C33-9A51-7E1F2A3B4C5D}";

std::uint32_t Loopback(int last) { return 0x7F000000u | static_cast<std::uint32_t>(last); }

std::string At(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// A server that identifies itself as a real one does: its id in quotes.
std::optional<std::string> IdentifyingServer(const std::string& m) {
  if (m == "DIAG:PROD:CAT?") return std::string("\"__TRL_Tool__\",\"1234.5678.02\"\n");
  if (m == "DIAG:PROD:GRO?") return std::string("\"DEFAULT\"\n");
  return CScriptedServer::IdentityAnswer(m);
}

// A server whose scan found that same server: the list names its id bare.
std::optional<std::string> ScanningServer(const std::string& m) {
  if (m.rfind("DIAG:VORN:SCAN?", 0) == 0) return kIdAnswer;
  if (m == "SYST:ERR?") return std::string("0,\"No error\"\n");
  return std::nullopt;
}

FleetOptions Silent() {
  FleetOptions options;
  options.discover = false;
  options.refreshSeconds = 0;
  options.answerTimeoutMs = 1000;
  return options;
}

TEST(ConsoleFleet, AServerReachedDirectlyAndThroughAScanIsOneRow) {
  for (const bool directFirst : {true, false}) {
    SCOPED_TRACE(directFirst ? "found directly first" : "found by the scan first");
    Fleet fleet(Silent());
    auto direct = std::make_unique<CScriptedServer>(IdentifyingServer);
    auto scanner = std::make_unique<CScriptedServer>(ScanningServer);
    const std::string directId = At(direct->Port());
    const std::string scanId = At(scanner->Port()) + ">" + kBareId;
    // Stand-ins take one connection each: the scanner is listed only once
    // the refresh that would identify it is over, or is gone by then.
    std::size_t found = 0;
    if (directFirst) {
      ASSERT_EQ(fleet.AddAddress(directId).Text(), "");
      fleet.Refresh();
      ASSERT_EQ(fleet.AddAddress(At(scanner->Port())).Text(), "");
      ASSERT_EQ(fleet.Scan(At(scanner->Port()), 1000, found), "");
    } else {
      ASSERT_EQ(fleet.AddAddress(At(scanner->Port())).Text(), "");
      ASSERT_EQ(fleet.Scan(At(scanner->Port()), 1000, found), "");
      ASSERT_EQ(fleet.AddAddress(directId).Text(), "");
      scanner.reset();
      fleet.Refresh();
    }
    EXPECT_EQ(found, 1u);
    std::vector<ServerEntry> rows = fleet.Servers();
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [](const ServerEntry& s) { return s.vornId.empty(); }),
               rows.end());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, directId);
    EXPECT_EQ(rows[0].vornId, kBareId);
    EXPECT_TRUE(rows[0].reachable);
    // A job or a retry that names the scan's row still reaches the server.
    if (!directFirst) {
      EXPECT_EQ(rows[0].alsoAs, std::vector<std::string>{scanId});
      ASSERT_TRUE(fleet.Find(scanId));
      EXPECT_EQ(fleet.Find(scanId)->id, directId);
    }
  }
}

// The address table of a machine with two networks, each a /30 on
// loopback: the search's broadcasts go to 127.0.0.7 and 127.0.0.11.
class CTwoNetworks : public platform::INetworkInterfaces {
 public:
  bool ReadAddressTable(std::vector<platform::InterfaceAddress>& rows) override {
    rows = {{Loopback(4), 0xFFFFFFFCu}, {Loopback(8), 0xFFFFFFFCu}};
    return true;
  }
};

const std::string kIdentityReply =
    kMagic + "ID: Installation Server V2.35.2,__TRL_Tool__ 000001" + '\0';

std::string ListeningReply(std::uint16_t port) {
  return kMagic + "LISTENING ON PORT " + std::to_string(port) + '\0';
}

// A control channel that answers every search from kSources new source
// ports, each of which then reports a data port never named before, where
// nothing listens.
class CFloodingResponder {
 public:
  static constexpr int kSources = 20;

  explicit CFloodingResponder(std::uint32_t address)
      : address_(address),
        responder_(address, kDataPort,
                   [this](const std::string& datagram, const platform::Endpoint& from) {
                     if (datagram.rfind(kMagic + "QUERY ID", 0) == 0) AnswerFromNewPorts(from);
                     return std::string();
                   }) {}
  bool Bound() const { return responder_.Bound(); }

 private:
  void AnswerFromNewPorts(const platform::Endpoint& searcher) {
    platform::ISocketApi& sockets = platform::Sockets();
    std::vector<platform::SocketHandle> sources;
    for (int i = 0; i < kSources; ++i) {
      const platform::SocketHandle s = sockets.Open(platform::SocketKind::kDatagram);
      sockets.Bind(s, platform::Endpoint{address_, 0});
      sockets.SetReceiveTimeout(s, 1000);
      sockets.SendTo(s, kIdentityReply.data(), static_cast<int>(kIdentityReply.size()), searcher);
      sources.push_back(s);
    }
    for (const platform::SocketHandle s : sources) {
      char buffer[512];
      platform::Endpoint from;
      if (sockets.RecvFrom(s, buffer, sizeof buffer, from) > 0) {
        const std::string reply = ListeningReply(nextPort_++);
        sockets.SendTo(s, reply.data(), static_cast<int>(reply.size()), from);
      }
      sockets.Close(s);
    }
  }

  std::uint32_t address_;
  std::uint16_t nextPort_ = 20000;
  vorn_test::CUdpResponder responder_;
};

// A server that answers every search alike, with a data port where nothing
// listens (its data channel is blocked, say).
vorn_test::CUdpResponder::ReplyFunction SteadyServer(std::uint16_t dataPort) {
  return [dataPort](const std::string& datagram) {
    if (datagram.rfind(kMagic + "QUERY ID", 0) == 0) return kIdentityReply;
    if (datagram == kMagic + "START DATA CHANNEL") return ListeningReply(dataPort);
    return std::string();
  };
}

FleetOptions Searching(platform::INetworkInterfaces& interfaces) {
  FleetOptions options;
  options.refreshSeconds = 0;
  options.discoveryTimeoutMs = 500;
  options.answerTimeoutMs = 1000;
  options.interfaces = &interfaces;
  return options;
}

std::size_t CountAt(const std::vector<ServerEntry>& servers, const std::string& host) {
  return static_cast<std::size_t>(std::count_if(servers.begin(), servers.end(), [&](const auto& s) {
    return s.id.rfind(host + ":", 0) == 0;
  }));
}

TEST(ConsoleFleet, ServersFoundOnlyByTheSearchLeaveAfterMissingAFewSearches) {
  CTwoNetworks networks;
  Fleet fleet(Searching(networks));
  // Added by a person, or found by a scan they asked for: never answer,
  // never leave by themselves.
  ASSERT_EQ(fleet.AddAddress("127.0.0.9:1").Text(), "");
  ServerEntry scanned;
  scanned.id = "127.0.0.9:1>V9";
  scanned.how = "scan";
  scanned.link = {"127.0.0.9:1", {"V9"}};
  scanned.vornId = "V9";
  fleet.Insert(scanned);
  // Found by the search and by a scan: one row, the direct one, that stays.
  ServerEntry searched;
  searched.id = "127.0.0.12:1";
  searched.how = "discovery";
  searched.link.address = searched.id;
  searched.vornId = "V12";
  fleet.Insert(searched);
  scanned.id = "127.0.0.9:1>V12";
  scanned.link.to = {"V12"};
  scanned.vornId = "V12";
  fleet.Insert(scanned);
  vorn_test::CUdpResponder steady(Loopback(11), kDataPort, SteadyServer(20999));
  ASSERT_TRUE(steady.Bound());
  const std::size_t bound = CFloodingResponder::kSources * kSearchesMissedBeforeDrop;
  {
    CFloodingResponder flood(Loopback(7));
    ASSERT_TRUE(flood.Bound());
    std::size_t most = 0;
    for (int search = 0; search < 6; ++search) {
      fleet.Refresh();
      const std::size_t flooded = CountAt(fleet.Servers(), "127.0.0.7");
      most = std::max(most, flooded);
      EXPECT_LE(flooded, bound) << "after search " << search;
    }
    // The flood was seen across searches (else the bound says nothing).
    EXPECT_GT(most, std::size_t{CFloodingResponder::kSources});
  }
  for (unsigned search = 0; search < kSearchesMissedBeforeDrop; ++search) fleet.Refresh();
  const std::vector<ServerEntry> servers = fleet.Servers();
  std::vector<std::string> ids;
  for (const ServerEntry& s : servers) ids.push_back(s.id);
  std::sort(ids.begin(), ids.end());
  // The server that still answers the search stays, unreachable as it is.
  EXPECT_EQ(ids, (std::vector<std::string>{"127.0.0.11:20999", "127.0.0.12:1", "127.0.0.9:1",
                                           "127.0.0.9:1>V9"}));
  EXPECT_EQ(fleet.NotListed(), 0u);
}

TEST(ConsoleFleet, AFullListTurnsAwayNewServersAndSaysSo) {
  CTwoNetworks networks;
  FleetOptions options = Searching(networks);
  options.mostServers = 30;
  Fleet fleet(options);
  ASSERT_EQ(fleet.AddAddress("127.0.0.9:1").Text(), "");
  CFloodingResponder flood(Loopback(7));
  ASSERT_TRUE(flood.Bound());
  fleet.Refresh();
  fleet.Refresh();
  EXPECT_EQ(fleet.Servers().size(), 30u);
  EXPECT_EQ(fleet.NotListed(), 2u * CFloodingResponder::kSources + 1 - 30);
  const std::string refused = fleet.AddAddress("127.0.0.10").Text();
  EXPECT_NE(refused.find("full (at most 30 servers)"), std::string::npos) << refused;
  EXPECT_EQ(fleet.Servers().size(), 30u);
  // One already listed is no new server: adding it again is no error.
  EXPECT_EQ(fleet.AddAddress("127.0.0.9:1").Text(), "");
}

}  // namespace
