/*
 * Writes the server list as one line of JSON text without building a value tree. FleetJson opens
 * the document with an ObjectWriter, writes the state fields, and appends each server through
 * AppendServer, which nests one object per device. An ObjectWriter writes '{' when built and '}'
 * when destroyed, so the C++ scopes decide where each object ends. Keys must be written in sorted
 * order by hand to match nlohmann::json's output. Text that is not valid UTF-8 is converted by
 * PeerTextToUtf8 before it is escaped.
 */
#include "tools/console/fleet_json.h"

#include <cstdio>
#include <string_view>

#include "client/peer_text.h"
#include "client/tool_session.h"

namespace vornctl::console {
namespace {

void AppendEscaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          out += escape;
        } else {
          out += c;
        }
    }
  }
}

// Each member is written with the comma that separates it from the one
// before; the keys in the order nlohmann::json keeps them (sorted), so the
// text is the one a tree of values gives.
class ObjectWriter {
 public:
  // The closing brace comes from the destructor, so an object ends where its writer's scope ends.
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  ~ObjectWriter() { out_ += '}'; }

  void Text(const char* key, std::string_view value) {
    Key(key);
    AppendText(out_, value);
  }
  void Number(const char* key, std::int64_t value) {
    Key(key);
    out_ += std::to_string(value);
  }
  void Bool(const char* key, bool value) {
    Key(key);
    out_ += value ? "true" : "false";
  }
  void Texts(const char* key, const std::vector<std::string>& values) {
    Key(key);
    out_ += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out_ += ',';
      AppendText(out_, values[i]);
    }
    out_ += ']';
  }
  // Public so that callers can follow a key with an array they build themselves. Keys are copied
  // unescaped, so they must be literals that need no escaping.
  void Key(const char* key) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += key;
    out_ += "\":";
  }

  static void AppendText(std::string& out, std::string_view value) {
    out += '"';
    if (IsValidUtf8(value)) {
      AppendEscaped(out, value);
    } else {
      AppendEscaped(out, PeerTextToUtf8(value));
    }
    out += '"';
  }

 private:
  std::string& out_;
  bool first_ = true;
};

// For a scanned server link.address is the scanner's, so host and port name the relay and "relay"
// lists the hops. If parsing fails, host is the whole address.
void AppendServer(std::string& out, const ServerEntry& s) {
  HostAndPort where;
  if (!ParseHostAndPort(s.link.address, where)) where.host = s.link.address;
  ObjectWriter o(out);
  o.Text("address", s.link.address);
  // Keys follow the sorted order of nlohmann::json, where "host" comes before "hostName". A new
  // key must be inserted at its sorted place.
  o.Texts("alsoAs", s.alsoAs);
  o.Key("devices");
  out += '[';
  for (std::size_t i = 0; i < s.devices.size(); ++i) {
    const DeviceInfo& d = s.devices[i];
    if (i > 0) out += ',';
    // Destroyed at the end of each iteration, so each device's '}' comes before the next ','.
    ObjectWriter device(out);
    device.Text("device", d.id);
    device.Text("deviceVersion", d.deviceVersion);
    // "device"/"id", "name"/"serverName" and "version"/"serverVersion" each carry the same value
    // under two keys.
    device.Text("id", d.id);
    device.Text("materialNumber", d.materialNumber);
    device.Text("model", d.model);
    device.Text("serialNumber", d.serialNumber);
  }
  out += ']';
  o.Text("group", s.group);
  o.Text("host", where.host);
  o.Text("hostName", s.hostName);
  o.Text("how", s.how);
  o.Text("id", s.id);
  o.Number("lastSeen", s.lastSeen);
  o.Text("name", s.name);
  o.Number("port", where.port);
  o.Text("problem", s.problem);
  o.Bool("reachable", s.reachable);
  o.Texts("relay", s.link.to);
  o.Text("serverName", s.name);
  o.Text("serverVersion", s.version);
  o.Text("version", s.version);
  o.Text("vornId", s.vornId);
}

}  // namespace

std::string FleetJson(const std::vector<ServerEntry>& servers, const FleetState& state) {
  std::string out;
  // About 640 bytes per server plus 96 for the rest, so that large lists seldom make the string
  // grow again.
  out.reserve(servers.size() * 640 + 96);
  {
    ObjectWriter document(out);
    document.Number("mostServers", static_cast<std::int64_t>(state.mostServers));
    document.Number("notListed", static_cast<std::int64_t>(state.notListed));
    document.Number("refreshedAt", state.refreshedAt);
    document.Bool("refreshing", state.refreshing);
    document.Key("servers");
    out += '[';
    for (std::size_t i = 0; i < servers.size(); ++i) {
      if (i > 0) out += ',';
      AppendServer(out, servers[i]);
    }
    out += ']';
  }
  // Comes after the scope above, so the document's '}' has already been written.
  out += '\n';
  return out;
}

}  // namespace vornctl::console
