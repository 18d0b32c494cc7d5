/*
 * Builds the tools' JSON text. AsUtf8 rebuilds a value with every string and key passed through
 * PeerTextToUtf8. Both dump functions then write it without escaping non-ASCII characters, and
 * replace any byte that is still not UTF-8 rather than throwing.
 */
#include "client/peer_json.h"

#include "client/peer_text.h"

namespace {

// Recurses through arrays and objects; numbers, booleans and null come back unchanged.
nlohmann::json AsUtf8(const nlohmann::json& value) {
  if (value.is_string()) return PeerTextToUtf8(value.get_ref<const std::string&>());
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const nlohmann::json& item : value) out.push_back(AsUtf8(item));
    return out;
  }
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, item] : value.items()) out[PeerTextToUtf8(key)] = AsUtf8(item);
    return out;
  }
  return value;
}

}  // namespace

std::string ScriptJson(const nlohmann::json& value) {
  return AsUtf8(value).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// An indent of -1 is the library's one-line form.
std::string CompactJson(const nlohmann::json& value) {
  return AsUtf8(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json OutcomeFields(CInstallOutcome::Result result) {
  const COutcomeRow& row = OutcomeRowOf(result);
  return {{"result", row.word},
          {"succeeded", row.succeeded},
          {"rebootRequired", row.rebootRequired},
          {"rebooted", row.rebooting}};
}
