/*
 * Decides whether a server may relay on, and builds the list it passes forward.
 */
#include "federation/relay_chain.h"

#include <algorithm>

#include "protocol/command_words.h"
#include "protocol/text_format.h"

RelayChainVerdict JudgeRelayChain(const std::vector<std::string>& relayedBy,
                                  const std::string& ownId) {
  // A loop is reported before fullness; with four servers listed and none of them this one, the
  // chain is full.
  if (std::find(relayedBy.begin(), relayedBy.end(), ownId) != relayedBy.end()) {
    return RelayChainVerdict::kLoop;
  }
  return relayedBy.size() >= kMaxRelayHops ? RelayChainVerdict::kFull : RelayChainVerdict::kGoOn;
}

std::string RelayedByMessage(const std::vector<std::string>& relayedBy) {
  std::string list;
  for (const std::string& id : relayedBy) list += (list.empty() ? "" : ",") + QuoteString(id);
  return wire::Message(wire::kRelayedBy, list);
}
