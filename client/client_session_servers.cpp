// The calls about servers rather than a device's installation: the device
// group, the scan for other servers, and the relay to one of them.
#include <string>
#include <vector>

#include "client/client_session.h"
#include "client/wire_parameter.h"
#include "protocol/command_words.h"
#include "protocol/text_format.h"

namespace {

// Removes every trailing CR and LF, not just one, so "G1\r\n" comes back as "G1"; a text of line
// ends alone comes back empty.
std::string WithoutLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// timeout,mode,group count[,"group"][,"number"]...
std::string ScanParameters(const CScanRequest& request) {
  // The third field is the group count, 1 followed by the quoted group or just 0; a 3000 ms scan
  // with no group and two equipment numbers gives 3000, the mode, 0 and then the two quoted
  // numbers.
  std::string parameters =
      std::to_string(request.timeoutMs) + "," + WordParameter(request.mode, "the scan mode") + "," +
      (request.group ? "1," + QuotedParameter(*request.group, "the device group") : "0");
  for (const std::string& number : request.equipmentNumbers) {
    parameters += "," + QuotedParameter(number, "the equipment number");
  }
  return parameters;
}

}  // namespace

std::string CClientSession::DeviceGroup() {
  return UnquoteString(WithoutLineEnd(Query(wire::Message(wire::kDeviceGroup))));
}

std::vector<std::string> CClientSession::ScanServers(const CScanRequest& request) {
  const std::string answer =
      WithoutLineEnd(Query(wire::Message(wire::kScan, ScanParameters(request))));
  CheckError();
  // An empty answer is an empty list, without going through SplitCatalog.
  if (answer.empty()) return {};
  return SplitCatalog(answer);
}

std::string CClientSession::RequestRelay(const std::string& origin, const std::string& target) {
  const std::string parameters =
      QuotedParameter(origin, "the relay origin") + "," + QuotedParameter(target, "the server id");
  // The answer is returned as it came, line end included.
  return Query(wire::Message(wire::kConnect, parameters));
}
