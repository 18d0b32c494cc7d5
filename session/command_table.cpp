#include "session/command_table.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "session/session_context.h"

namespace {

constexpr bool kDevice = true;
constexpr bool kAnyTime = false;

// Every header the data channel understands, upper case, exactly as sent.
// Until a command has its row here its header is undefined (-113).
constexpr std::array kCommandRows = {
    CommandRow{"*IDN?", &IdentifyQuery, kDevice},
    CommandRow{"*CLS", &ClearErrors, kAnyTime},
    CommandRow{"DIAG:PROD:ID?", &ProductIdQuery, kDevice},
    CommandRow{"DIAG:VORN:ID?", &ServerIdQuery, kAnyTime},
    CommandRow{"DIAG:VORN:HOST?", &HostNameQuery, kDevice},
    CommandRow{"DIAG:VORN:CONN?", &ConnectQuery, kAnyTime},
    CommandRow{"DIAG:VORN:CONN:MULT?", &ConnectMultipleQuery, kAnyTime},
    CommandRow{"DIAG:PROD:CAT?", &CatalogQuery, kAnyTime},
    CommandRow{"DIAG:PROD:GRO", &SetDeviceGroup, kAnyTime},
    CommandRow{"DIAG:PROD:GRO?", &DeviceGroupQuery, kAnyTime},
    CommandRow{"DIAG:VORN:SCAN?", &ScanQuery, kDevice},
    CommandRow{"DIAG:PROD:SEL", &SelectDevice, kAnyTime},
    CommandRow{"DIAG:PROD:SEL?", &SelectedDeviceQuery, kDevice},
    CommandRow{"DIAG:PROD:TIME:OPER?", &OperatingTimeQuery, kDevice},
    CommandRow{"DIAG:PROD:MAC?", &MacAddressQuery, kDevice},
    CommandRow{"DIAG:UPD:TRAN:VERS?", &TransferVersionQuery, kDevice},
    CommandRow{"DIAG:UPD:TRAN:OPEN", &OpenTransfer, kDevice},
    CommandRow{"DIAG:UPD:TRAN:DATA", &TransferChunk, kDevice},
    CommandRow{"DIAG:UPD:TRAN:CLOSE", &CloseTransfer, kDevice, TrafficLogging::kResumes},
    CommandRow{"DIAG:UPD:INST", &Install, kDevice},
    CommandRow{"DIAG:UPD:INST:BEG", &BeginInstallation, kDevice},
    CommandRow{"DIAG:UPD:INST:END", &EndInstallation, kDevice},
    CommandRow{"DIAG:UPD:PROG?", &ProgressQuery, kDevice},
    CommandRow{"DIAG:UPD:BOOT", &Reboot, kDevice},
    CommandRow{"DIAG:UPD:CHAP:CHAL?", &ChallengeQuery, kDevice},
    CommandRow{"DIAG:UPD:CHAP:RESP", &SendChallengeResponse, kDevice},
    CommandRow{"DIAG:UPD:CHAP:PRES", &PresetHandshake, kDevice},
    CommandRow{"SYST:ERR?", &NextErrorQuery, kAnyTime},
};

// The rows ordered by byte-wise comparison of the header, built once and
// shared by all sessions.
const std::vector<const CommandRow*>& SortedRows() {
  static const std::vector<const CommandRow*> sorted = [] {
    std::vector<const CommandRow*> rows;
    for (const CommandRow& row : kCommandRows) rows.push_back(&row);
    std::sort(rows.begin(), rows.end(),
              [](const CommandRow* a, const CommandRow* b) { return a->name < b->name; });
    return rows;
  }();
  return sorted;
}

}  // namespace

std::span<const CommandRow> CommandRows() { return kCommandRows; }

const CommandRow* FindCommand(std::string_view header) {
  const std::vector<const CommandRow*>& rows = SortedRows();
  const auto found =
      std::lower_bound(rows.begin(), rows.end(), header,
                       [](const CommandRow* row, std::string_view key) { return row->name < key; });
  if (found == rows.end() || (*found)->name != header) return nullptr;
  return *found;
}
