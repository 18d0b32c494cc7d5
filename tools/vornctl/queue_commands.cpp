// The small diagnostic subcommands: devices, errors, send, reboot.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "base/text.h"
#include "client/error.h"
#include "client/exit_codes.h"
#include "client/peer_json.h"
#include "client/peer_text.h"
#include "protocol/text_format.h"
#include "tools/vornctl/commands.h"
#include "tools/vornctl/connection.h"
#include "tools/vornctl/json_run.h"
#include "tools/vornctl/server_identity.h"
#include "tools/vornctl/server_json.h"

namespace vornctl {
namespace {

// send shows an answer as the person asked for it, but not more than this.
constexpr std::size_t kMostAnswerBytes = 2048;

// A queue that never empties must not keep the tool reading for ever.
constexpr int kMostErrorEntries = 1000;

// The header of a program message: its text up to the first blank.
bool IsQuery(const std::string& message) {
  const std::string header = message.substr(0, message.find_first_of(" \t"));
  return !header.empty() && header.back() == '?';
}

// "<number>,..." as every error queue entry starts.
bool IsErrorEntry(const std::string& entry) {
  const std::size_t at = entry.compare(0, 1, "-") == 0 ? 1 : 0;
  const std::size_t digits = entry.find_first_not_of("0123456789", at);
  return digits != std::string::npos && digits > at && entry[digits] == ',';
}

// The address of the server at the other end of session as the JSON shape
// has it; behind a relay, nothing is known of it but the way there.
void AddressInto(ServerFacts& server, CSocketSession& session, const HostAndPort& where,
                 const Relay& relay) {
  if (relay.Active()) return;
  server.address = platform::FormatAddress(session.PeerAddress().address);
  server.port = where.port;
}

void RelayInto(nlohmann::json& object, const Relay& relay) {
  if (!relay.Active()) return;
  object["via"] = relay.via;
  object["to"] = relay.to;
}

// "-224,\"text\"" -> -224 and the text without its quotes (doubled quotes
// inside made single).
nlohmann::json ErrorEntryJson(const std::string& entry) {
  const std::size_t comma = entry.find(',');
  const std::string text = UnquoteString(std::string_view(entry).substr(comma + 1));
  // strtoll saturates: a number too large for one is not worth a failure.
  return {{"code", std::strtoll(entry.c_str(), nullptr, 10)}, {"text", text}, {"entry", entry}};
}

// Identifies the server through device (else its first device), true when
// it did; a server that cannot tell is only not named.
bool NamedBy(CSocketSession& session, const std::optional<std::string>& device,
             ServerIdentity& identity) {
  identity = {};
  std::string problem;
  try {
    return ReadIdentity(session, device, identity, problem) == kExitOk;
  } catch (const Fernway::CSocketError&) {
    throw;
  } catch (const Fernway::CError&) {
    return false;
  }
}

// What reboot reports: "reboot requested" or "failed: <server text>", each
// naming the server, or with --json the same as one object.
int ReportReboot(bool json, const ServerFacts& server, const std::string& device,
                 const std::string& text, ExitCode code) {
  const std::string serial = server.devices.empty() ? "" : server.devices.front().serialNumber;
  if (json) {
    nlohmann::json report = ServerJson(server);
    report.update({
        {"device", device},
        {"serialNumber", serial},
        {"result", code == kExitOk ? "reboot requested" : "failed"},
        {"exitCode", static_cast<int>(code)},
        {"text", text},
    });
    WriteJson(report);
    return static_cast<int>(code);
  }
  const std::string label = ServerLabel(
      server.hostName, server.address + ":" + std::to_string(server.port.value_or(0)), serial);
  if (code == kExitOk) {
    std::printf("reboot requested: %s\n", label.c_str());
  } else {
    std::printf("failed: %s\n", PrintablePeerText(text).c_str());
    std::printf("server: %s\n", label.c_str());
  }
  return static_cast<int>(code);
}

}  // namespace

int RunDevices(const std::string& host, bool json, const Relay& relay) {
  return WithSession(host, relay, 2000, [&](CSocketSession& session, const HostAndPort& where) {
    const std::vector<std::string> devices = SplitCatalog(session.Catalog());
    // Device keys that share a material number are listed once each, but a
    // selection by that number always reaches the same one of them.
    std::map<std::string, int> listed;
    for (const std::string& device : devices) ++listed[device];
    for (const auto& [device, times] : listed) {
      if (times < 2) continue;
      std::fprintf(stderr,
                   "vornctl: warning: the server lists device %s %d times (device keys with the "
                   "same material number); only one of them can be selected or identified: "
                   "vornsvc --check on that computer names them\n",
                   PrintablePeerText(device).c_str(), times);
    }
    if (!json) {
      for (const std::string& device : devices) {
        std::printf("%s\n", PrintablePeerText(device).c_str());
      }
      return static_cast<int>(kExitOk);
    }
    // Each device identified as identify would; one that cannot be (its
    // instrument software gone, say) keeps its id and says why on standard
    // error, and the others are still listed.
    ServerFacts server;
    AddressInto(server, session, where, relay);
    std::set<std::string> identified;
    for (const std::string& device : devices) {
      ServerIdentity identity;
      if (!identified.insert(device).second) {
        // Identifying it again would give the first one's serial number.
        identity.device = device;
        server.devices.push_back(DeviceOf(identity));
        continue;
      }
      std::string problem;
      try {
        if (ReadIdentity(session, device, identity, problem) != kExitOk) identity = {};
      } catch (const Fernway::CSocketError&) {
        throw;
      } catch (const Fernway::CError& error) {
        identity = {};
        problem = OneLine(error.Message());
      }
      if (!problem.empty()) {
        std::fprintf(stderr, "vornctl: device %s: %s\n", PrintablePeerText(device).c_str(),
                     PrintablePeerText(problem).c_str());
      }
      identity.device = device;
      if (server.hostName.empty()) server.hostName = identity.host;
      if (server.vornId.empty()) server.vornId = identity.vornId;
      if (server.serverName.empty()) server.serverName = identity.serverName;
      if (server.serverVersion.empty()) server.serverVersion = identity.serverVersion;
      server.devices.push_back(DeviceOf(identity));
    }
    nlohmann::json object = ServerJson(server);
    RelayInto(object, relay);
    WriteJson(object);
    return static_cast<int>(kExitOk);
  });
}

// Selecting first shows what the selection itself left in the queue.
int RunErrors(const std::string& host, const std::optional<std::string>& device, bool json) {
  return WithSession(host, Relay{}, 2000, [&](CSocketSession& session, const HostAndPort& where) {
    if (device) session.Select(*device);
    nlohmann::json entries = nlohmann::json::array();
    bool emptied = false;
    for (int i = 0; i < kMostErrorEntries && !emptied; ++i) {
      const std::string entry = WithoutLineEnds(session.NextError());
      // Anything else would be read again and again for the whole budget.
      if (!IsErrorEntry(entry)) throw Fernway::CError("not an error queue entry: " + entry);
      emptied = entry.compare(0, 2, "0,") == 0;
      if (!json) {
        std::printf("%s\n", PrintablePeerText(entry).c_str());
      } else if (!emptied) {
        entries.push_back(ErrorEntryJson(entry));
      }
    }
    if (!json) return static_cast<int>(kExitOk);
    // Named after the queue is read, so that the naming adds nothing to it;
    // a device the server does not have still leaves the server named.
    ServerFacts server;
    ServerIdentity identity;
    if (NamedBy(session, device, identity)) {
      server = ServerOf(identity);
      // Without --device the queue was of no device: none is listed.
      if (device) server.devices.push_back(DeviceOf(identity));
    } else if (device && NamedBy(session, std::nullopt, identity)) {
      server = ServerOf(identity);
    }
    AddressInto(server, session, where, Relay{});
    if (server.devices.empty() && device) server.devices.push_back({*device, "", "", "", ""});
    nlohmann::json object = ServerJson(server);
    object["device"] = device ? *device : std::string();
    object["errors"] = std::move(entries);
    // false: the queue gave more entries than are read, and still has some.
    object["complete"] = emptied;
    WriteJson(object);
    return static_cast<int>(kExitOk);
  });
}

int RunSend(const std::string& host, const std::optional<std::string>& device,
            const std::vector<std::string>& commands, const Relay& relay) {
  return WithSession(host, relay, 2000, [&](CSocketSession& session, const HostAndPort& where) {
    if (device) session.Select(*device);
    for (const std::string& command : commands) {
      session.SendText(command + "\n");
      if (!IsQuery(command)) continue;
      try {
        std::printf("%s\n",
                    PrintablePeerText(WithoutLineEnds(session.ReceiveResponse()), kMostAnswerBytes)
                        .c_str());
      } catch (const Fernway::CError& error) {
        if (!error.IsTimeout()) throw;
        std::fprintf(stderr, "vornctl: %s:%u: no answer to '%s' (SYST:ERR? tells why)\n",
                     where.host.c_str(), static_cast<unsigned>(where.port), command.c_str());
        return static_cast<int>(kExitTimedOut);
      }
    }
    return static_cast<int>(kExitOk);
  });
}

int RunReboot(const std::string& host, const std::string& device, bool json) {
  return WithSession(host, Relay{}, 2000, [&](CSocketSession& session, const HostAndPort& where) {
    // Named first, as people know it: a reboot may take the server away
    // before anything else can be asked.
    ServerIdentity identity;
    ServerFacts server;
    if (NamedBy(session, device, identity)) server = ServerOf(identity);
    identity.device = device;
    server.devices.push_back(DeviceOf(identity));
    AddressInto(server, session, where, Relay{});
    SelectChecked(session, device);
    session.Reboot();
    // A reboot that fails shows only in the progress; one that works may
    // take the server away before it answers.
    try {
      session.CheckError();
      const CProgressAnswer progress = session.ReadProgress();
      if (progress.state == CClientSession::kErr) {
        return ReportReboot(json, server, device, progress.text, kExitServerError);
      }
    } catch (const Fernway::CError& error) {
      if (!error.IsTimeout()) throw;
    }
    return ReportReboot(json, server, device, std::string(), kExitOk);
  });
}

}  // namespace vornctl
