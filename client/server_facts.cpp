/*
 * Identifies a server through one selected device. IdentifyServer optionally clears errors,
 * selects the given device or the catalogue's first, runs the session's identity queries and
 * copies the answers, most of them cut to kLongestFact bytes. ReadServiceVersion selects the tool
 * pseudo device and splits its identification at commas. SelectDevice is the shared step, and it
 * reads the error queue only when the selection is checked.
 */
#include "client/server_facts.h"

#include <vector>

#include "client/error.h"
#include "protocol/text_format.h"

namespace {

constexpr const char* kToolDevice = "__TRL_Tool__";

std::string Cut(std::string text) {
  if (text.size() > CServerFacts::kLongestFact) text.resize(CServerFacts::kLongestFact);
  return text;
}

void SelectDevice(CClientSession& session, const std::string& device, bool checked) {
  session.Select(device);
  if (checked) session.CheckError();
}

}  // namespace

// Quotes come off only when both ends carry one; a lone quote stays as it is.
std::string CServerFacts::BareVornId() const {
  if (vornId.size() >= 2 && vornId.front() == '"' && vornId.back() == '"') {
    return vornId.substr(1, vornId.size() - 2);
  }
  return vornId;
}

void CServerFacts::RequireIdentified() const {
  if (!identified) throw Fernway::CError("This is not a M&K device");
}

CServerFacts IdentifyServer(CClientSession& session, const CIdentifyRequest& request) {
  if (request.clearErrors) session.ClearErrors();
  CServerFacts facts;
  if (request.device) {
    facts.device = Cut(*request.device);
    SelectDevice(session, *request.device, request.checkSelection);
  } else {
    // first is the catalogue up to its first comma, or the whole catalogue when it has none.
    const std::string catalog = session.Catalog();
    // Passed on quoted, as the catalogue gives it.
    const std::string first = catalog.substr(0, catalog.find(','));
    // Nothing to identify through; a server link selects the empty name as
    // it always has, and the peer then answers as it will.
    if (first.empty() && request.checkSelection) return facts;
    // An empty first entry is still selected when the selection is not checked.
    SelectDevice(session, first, request.checkSelection);
    const std::vector<std::string> ids = SplitCatalog(first);
    facts.device = Cut(ids.empty() ? std::string() : ids.front());
  }
  session.Identify();
  // An unidentified peer returns with only device set.
  if (!session.IsIdentified()) return facts;
  facts.identified = true;
  facts.model = Cut(session.Model());
  facts.materialNumber = Cut(session.MaterialNumber());
  facts.serialNumber = session.SerialNumber();
  facts.deviceVersion = Cut(session.DeviceVersion());
  facts.protocolVersion = session.ProtocolVersion();
  facts.descriptionVersion = session.DescriptionVersion();
  facts.macAddress = Cut(session.MacAddress());
  facts.vornId = Cut(session.VornId());
  facts.hostName = Cut(session.Host());
  return facts;
}

// "Marrow&Keplin,VORN,__TRL_Tool__/000000,2.35.2": the service's name and
// version are those of its tool pseudo device.
CServiceVersion ReadServiceVersion(CClientSession& session) {
  CServiceVersion result;
  try {
    SelectDevice(session, kToolDevice, true);
    std::string answer = session.ReadIdentification();
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (std::size_t comma; (comma = answer.find(',', at)) != std::string::npos; at = comma + 1) {
      parts.push_back(answer.substr(at, comma - at));
    }
    parts.push_back(answer.substr(at));
    // Fewer than four fields leave both values empty. Otherwise name is the second field and
    // version the last, so "a,b,c,d,e" gives b and e.
    if (parts.size() < 4) return result;
    result.name = Cut(parts[1]);
    result.version = Cut(parts.back());
  } catch (const Fernway::CSocketError&) {
    // A socket error goes on to the caller; any other Fernway::CError, such as a refused
    // selection, leaves the result empty.
    throw;
  } catch (const Fernway::CError&) {
  }
  return result;
}
