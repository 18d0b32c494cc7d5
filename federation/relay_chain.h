#pragma once
// The servers that relay one tool's session on its way to the target, in
// order. A relaying server tells the next one who relayed so far, itself
// last (wire::kRelayedBy, just before its relay request). A server asked to
// relay on refuses when it is among them already, or when the chain is full:
// known-server tables that lead in a circle, stale or forged, would otherwise
// make servers connect to each other until threads and sockets run out.
//
// Servers that do not know the list queue an undefined-header error for it,
// which the *CLS sent behind it clears; such a server neither checks the
// list nor passes it on, so the count starts again behind it.

#include <cstddef>
#include <string>
#include <vector>

// At most this many servers relay one session: tool -> A -> B -> C -> D -> E
// is the longest chain (A to D relay, E is the target).
inline constexpr std::size_t kMaxRelayHops = 4;

enum class RelayChainVerdict { kGoOn, kLoop, kFull };

// Whether the server `ownId` may relay a session that `relayedBy` relayed
// before it.
RelayChainVerdict JudgeRelayChain(const std::vector<std::string>& relayedBy,
                                  const std::string& ownId);

// The message that tells the next server who relayed the session.
std::string RelayedByMessage(const std::vector<std::string>& relayedBy);
