#include "federation/peer_link.h"

#include "client/server_facts.h"
#include "federation/relay_chain.h"
#include "protocol/text_format.h"

namespace {

// Servers of this protocol version and above relay in turn.
constexpr int kForwardingVersion = 200;

}  // namespace

std::optional<std::string> CPeerLink::Open(const platform::Endpoint& address,
                                           const std::string& origin, const std::string& target,
                                           const std::vector<std::string>& relayedBy) {
  session_.Connect(address);
  // Before the *CLS, which clears the error of a peer that does not know it.
  session_.SendText(RelayedByMessage(relayedBy));
  CIdentifyRequest request;
  request.checkSelection = false;
  const CServerFacts facts = IdentifyServer(session_, request);
  facts.RequireIdentified();
  if (facts.protocolVersion < kForwardingVersion) return std::nullopt;

  std::string answer = session_.RequestRelay(origin, target);
  if (!answer.empty() && answer.back() == '\n') answer.pop_back();
  if (answer == "0") return std::nullopt;
  return answer;
}

std::string SocketErrorAnswer(int code, const std::string& message) {
  std::string text = message;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return std::to_string(code) + "," + QuoteString(text);
}
