#pragma once

#include <cstdint>
#include <span>
#include <string_view>

class CSessionContext;

// A handler reads its parameters from the session, answers or queues what
// failed; > 0 goes on with the next message, <= 0 ends the session.
using CommandHandler = std::int32_t (*)(CSessionContext& session);

// What a command does to the traffic log before its handler runs: a closed
// transfer brings the log of requests and answers back (an opened data
// transfer keeps its binary chunks out of it).
enum class TrafficLogging { kUnchanged, kResumes };

// One command: its header, its handler, whether it is refused (-221) until a
// device has been selected, and how it is logged.
struct CommandRow {
  std::string_view name;
  CommandHandler handler;
  bool needsDevice;
  TrafficLogging logging = TrafficLogging::kUnchanged;
};

// Every row, in the order of the table.
std::span<const CommandRow> CommandRows();
// The row whose header is exactly this upper-case text (no short or long
// forms), or nullptr: the header is undefined (-113).
const CommandRow* FindCommand(std::string_view header);

// The handlers (session/*_commands.cpp).
std::int32_t IdentifyQuery(CSessionContext& session);
std::int32_t ProductIdQuery(CSessionContext& session);
std::int32_t CatalogQuery(CSessionContext& session);
std::int32_t SelectDevice(CSessionContext& session);
std::int32_t SelectedDeviceQuery(CSessionContext& session);
std::int32_t OperatingTimeQuery(CSessionContext& session);
std::int32_t MacAddressQuery(CSessionContext& session);
std::int32_t TransferVersionQuery(CSessionContext& session);
std::int32_t OpenTransfer(CSessionContext& session);
std::int32_t TransferChunk(CSessionContext& session);
std::int32_t CloseTransfer(CSessionContext& session);
std::int32_t Install(CSessionContext& session);
std::int32_t BeginInstallation(CSessionContext& session);
std::int32_t EndInstallation(CSessionContext& session);
std::int32_t ProgressQuery(CSessionContext& session);
std::int32_t Reboot(CSessionContext& session);
std::int32_t ChallengeQuery(CSessionContext& session);
std::int32_t SendChallengeResponse(CSessionContext& session);
std::int32_t PresetHandshake(CSessionContext& session);
std::int32_t NextErrorQuery(CSessionContext& session);
std::int32_t ClearErrors(CSessionContext& session);
std::int32_t ServerIdQuery(CSessionContext& session);
std::int32_t HostNameQuery(CSessionContext& session);
std::int32_t ConnectQuery(CSessionContext& session);
std::int32_t ConnectMultipleQuery(CSessionContext& session);
std::int32_t RelayedBy(CSessionContext& session);
std::int32_t DeviceGroupQuery(CSessionContext& session);
std::int32_t SetDeviceGroup(CSessionContext& session);
std::int32_t ScanQuery(CSessionContext& session);
