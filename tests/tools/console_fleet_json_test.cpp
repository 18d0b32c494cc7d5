/*
 * Tests FleetJson, which turns the fleet's server rows plus refresh status into the JSON document
 * the console serves, ending in a newline. EntryWith puts one awkward text into every text field
 * of a row, so each field can be checked against PeerTextToUtf8 of that text. The whole document
 * is then compared with nlohmann's compact rendering of its own parse, which fixes both the values
 * and the exact byte layout.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "client/peer_json.h"
#include "client/peer_text.h"
#include "tools/console/fleet_json.h"

namespace {

using namespace vornctl::console;

// What servers send and the console keeps as text: quotes, backslashes,
// control characters, ANSI code page bytes, broken UTF-8, whole UTF-8.
const std::string kTexts[] = {
    "",
    "plain",
    "say \"hi\" \\ back\\",
    std::string("\b\f\n\r\t\x01\x1f\x7f\0", 9),
    "Ger\xe4t \x80 \x9d",
    "\xc3\x28 \xe2\x82 \xf0\x9f\x98",
    "Ger\xc3\xa4t \xe2\x82\xac \xf0\x9f\x98\x80",
    "</script><b>",
};

// n sets the id to 198.51.100.n:13217. Even n are reachable, and lastSeen is 1700000000 plus n.
ServerEntry EntryWith(const std::string& text, int n) {
  ServerEntry s;
  s.id = "198.51.100." + std::to_string(n) + ":13217";
  s.how = "scan";
  s.link.address = s.id;
  s.link.to = {text, "V2"};
  s.hostName = text;
  s.name = "Installation Server " + text;
  s.version = text;
  s.group = text;
  s.vornId = text;
  s.devices.push_back({text, "1234.5678.02", text, text, text});
  s.devices.push_back({"d2", "", "", "", ""});
  s.reachable = n % 2 == 0;
  s.lastSeen = 1700000000 + n;
  s.problem = text;
  s.alsoAs = {text, "x"};
  return s;
}

// Every text arrives as the page reads it (made UTF-8), and the document is
// the very text one tree of values gives (nlohmann's compact form), so the
// page and scripts see no difference from before.
TEST(ConsoleFleetJson, ListsEveryTextWholeAsATreeOfValuesWould) {
  std::vector<ServerEntry> servers;
  for (const std::string& text : kTexts)
    servers.push_back(EntryWith(text, static_cast<int>(servers.size())));
  // The last row's address has a port that does not parse, to check how host and port are split
  // then.
  servers.push_back(EntryWith("unparsable:port", 99));
  servers.back().link.address = "host:notaport";
  // The four status values appear as refreshing, refreshedAt, mostServers and notListed.
  const std::string document = FleetJson(servers, {true, 1700000123, 10000, 7});
  ASSERT_FALSE(document.empty());
  EXPECT_EQ(document.back(), '\n');
  const nlohmann::json parsed = nlohmann::json::parse(document);
  // Equality with the compact dump means sorted keys, no whitespace and the same escaping a
  // parse-and-dump would give.
  EXPECT_EQ(document, CompactJson(parsed) + "\n");
  EXPECT_EQ(parsed["refreshing"], true);
  EXPECT_EQ(parsed["refreshedAt"], 1700000123);
  EXPECT_EQ(parsed["mostServers"], 10000);
  EXPECT_EQ(parsed["notListed"], 7);
  ASSERT_EQ(parsed["servers"].size(), servers.size());
  for (std::size_t i = 0; i < servers.size(); ++i) {
    const ServerEntry& s = servers[i];
    const nlohmann::json& got = parsed["servers"][i];
    const std::string text = PeerTextToUtf8(s.hostName);
    SCOPED_TRACE(i);
    EXPECT_EQ(got["hostName"], text);
    EXPECT_EQ(got["name"], PeerTextToUtf8(s.name));
    EXPECT_EQ(got["serverName"], got["name"]);
    EXPECT_EQ(got["version"], text);
    EXPECT_EQ(got["serverVersion"], text);
    EXPECT_EQ(got["group"], text);
    EXPECT_EQ(got["vornId"], text);
    EXPECT_EQ(got["problem"], text);
    EXPECT_EQ(got["relay"], nlohmann::json({text, "V2"}));
    EXPECT_EQ(got["alsoAs"], nlohmann::json({text, "x"}));
    EXPECT_EQ(got["devices"][0]["id"], text);
    EXPECT_EQ(got["devices"][0]["device"], text);
    EXPECT_EQ(got["devices"][0]["materialNumber"], "1234.5678.02");
    EXPECT_EQ(got["devices"][0]["serialNumber"], text);
    EXPECT_EQ(got["devices"][0]["model"], text);
    EXPECT_EQ(got["devices"][0]["deviceVersion"], text);
    EXPECT_EQ(got["devices"][1]["id"], "d2");
    EXPECT_EQ(got["reachable"], s.reachable);
    EXPECT_EQ(got["lastSeen"], s.lastSeen);
    EXPECT_EQ(got["id"], s.id);
    EXPECT_EQ(got["address"], s.link.address);
    EXPECT_EQ(got["how"], "scan");
  }
  EXPECT_EQ(parsed["servers"][0]["host"], "198.51.100.0");
  EXPECT_EQ(parsed["servers"][0]["port"], 13217);
  EXPECT_EQ(parsed["servers"].back()["host"], "host:notaport");
  EXPECT_EQ(parsed["servers"].back()["port"], 13217);
}

TEST(ConsoleFleetJson, AnEmptyFleetIsAnEmptyList) {
  // An empty fleet still gives every status key, in alphabetical order, with an empty server array
  // and a trailing newline.
  EXPECT_EQ(FleetJson({}, {false, 0, 10, 0}),
            "{\"mostServers\":10,\"notListed\":0,\"refreshedAt\":0,\"refreshing\":false,"
            "\"servers\":[]}\n");
}

}  // namespace
