/*
 * Maps the header of a received message to its row: the handler, whether a device must be selected
 * first, and the logging effect. CommandRows hands out the fixed array in table order, while
 * FindCommand does a binary search over a separate array of pointers into it, sorted by name. That
 * sorted array is built once, on the first lookup, by a function-local static, and every session
 * uses the same one. A header matches only when it equals a row's name byte for byte, so case and
 * spelling must be exact.
 */
#include "session/command_table.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "protocol/command_words.h"
#include "session/session_context.h"

namespace {

// Values for CommandRow::needsDevice, naming the two cases used in the table.
constexpr bool kDevice = true;
constexpr bool kAnyTime = false;

// Every header the data channel understands (protocol/command_words.h).
// Until a command has its row here its header is undefined (-113).
constexpr std::array kCommandRows = {
    CommandRow{wire::kIdentify, &IdentifyQuery, kDevice},
    CommandRow{wire::kClearErrors, &ClearErrors, kAnyTime},
    CommandRow{wire::kProductId, &ProductIdQuery, kDevice},
    CommandRow{wire::kServerId, &ServerIdQuery, kAnyTime},
    CommandRow{wire::kHostName, &HostNameQuery, kDevice},
    CommandRow{wire::kConnect, &ConnectQuery, kAnyTime},
    CommandRow{wire::kConnectMultiple, &ConnectMultipleQuery, kAnyTime},
    CommandRow{wire::kRelayedBy, &RelayedBy, kAnyTime},
    CommandRow{wire::kCatalog, &CatalogQuery, kAnyTime},
    CommandRow{wire::kSetDeviceGroup, &SetDeviceGroup, kAnyTime},
    CommandRow{wire::kDeviceGroup, &DeviceGroupQuery, kAnyTime},
    CommandRow{wire::kScan, &ScanQuery, kDevice},
    CommandRow{wire::kSelect, &SelectDevice, kAnyTime},
    CommandRow{wire::kSelectedDevice, &SelectedDeviceQuery, kDevice},
    CommandRow{wire::kOperatingTime, &OperatingTimeQuery, kDevice},
    CommandRow{wire::kMacAddress, &MacAddressQuery, kDevice},
    CommandRow{wire::kTransferVersions, &TransferVersionQuery, kDevice},
    CommandRow{wire::kOpenTransfer, &OpenTransfer, kDevice},
    CommandRow{wire::kTransferData, &TransferChunk, kDevice},
    CommandRow{wire::kCloseTransfer, &CloseTransfer, kDevice, TrafficLogging::kResumes},
    CommandRow{wire::kInstall, &Install, kDevice},
    CommandRow{wire::kBeginInstallation, &BeginInstallation, kDevice},
    CommandRow{wire::kEndInstallation, &EndInstallation, kDevice},
    CommandRow{wire::kProgress, &ProgressQuery, kDevice},
    CommandRow{wire::kReboot, &Reboot, kDevice},
    CommandRow{wire::kChallenge, &ChallengeQuery, kDevice},
    CommandRow{wire::kChallengeResponse, &SendChallengeResponse, kDevice},
    CommandRow{wire::kPresetHandshake, &PresetHandshake, kDevice},
    CommandRow{wire::kNextError, &NextErrorQuery, kAnyTime},
};

// The rows ordered by byte-wise comparison of the header, built once and
// shared by all sessions.
const std::vector<const CommandRow*>& SortedRows() {
  // The pointers stay valid because kCommandRows has static storage, and sorting the pointers
  // leaves the table order that CommandRows reports unchanged.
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
  // lower_bound gives the first row whose name is not less than header: with names "AB" and "CD",
  // header "B" lands on "CD", which the next line rejects.
  const auto found =
      std::lower_bound(rows.begin(), rows.end(), header,
                       [](const CommandRow* row, std::string_view key) { return row->name < key; });
  if (found == rows.end() || (*found)->name != header) return nullptr;
  return *found;
}
