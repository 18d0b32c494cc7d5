#pragma once
// The one way a server is identified: select a device (a given one, or the
// first the catalogue lists), ask the identity queries, and keep what they
// told. vornctl identify and rollout, the console's fleet, and the
// federation's scan and peer link all read a server through it, so that a
// server is told the same way everywhere.

#include <optional>
#include <string>

#include "client/client_session.h"

struct CServerFacts {
  // The texts are the server's, as they came, each cut at kLongestFact
  // bytes: escape them before a terminal, a log or a page.
  static constexpr std::size_t kLongestFact = 1024;

  // The device asked through, as the caller or the catalogue named it
  // (the catalogue's quotes taken off).
  std::string device;
  // False: the peer did not answer the identity queries in time, so it is
  // no server of this kind; the facts below are then empty.
  bool identified = false;
  std::string model;
  std::string materialNumber;
  std::string serialNumber;  // six digits, "000000" when the server tells none
  std::string deviceVersion;
  int protocolVersion = 0;
  int descriptionVersion = 0;
  std::string macAddress;
  std::string vornId;  // as the wire gives it, in double quotes; empty below version 200
  std::string hostName;

  // The VORN id without its double quotes, as --to and the tools' JSON take it.
  std::string BareVornId() const;
  // Throws what the session throws for an unidentified peer.
  void RequireIdentified() const;
};

struct CIdentifyRequest {
  // None: the first device the catalogue lists; when it lists none (and the
  // selection is checked), nothing is selected and the facts' device stays
  // empty.
  std::optional<std::string> device;
  // "*CLS" first, so that an error an earlier command left does not count
  // against the selection.
  bool clearErrors = true;
  // The error queue read after the selection: a device the server refused
  // is thrown (its error entry). A server link only prepares the peer and
  // leaves that to the tool at the other end.
  bool checkSelection = true;
};

// Identifies the server at the other end of session through a device.
// Throws as the session does (Fernway::CSocketError, Fernway::CError).
CServerFacts IdentifyServer(CClientSession& session, const CIdentifyRequest& request = {});

// The service's own name and version, as its tool pseudo device tells them
// ("VORN", "2.35.2"); both empty when the server has no such device or does
// not say. Only a broken connection is thrown. Leaves that device selected.
struct CServiceVersion {
  std::string name;
  std::string version;
};
CServiceVersion ReadServiceVersion(CClientSession& session);
