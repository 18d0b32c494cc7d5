#pragma once
// The headers of the data channel's commands, as both ends spell them: the
// server's command table answers to these and the client sends them. A
// header is matched exactly (upper case, no short forms), so a word changed
// here changes the wire.

#include <string>
#include <string_view>

namespace wire {

inline constexpr std::string_view kIdentify = "*IDN?";
inline constexpr std::string_view kClearErrors = "*CLS";
inline constexpr std::string_view kProductId = "DIAG:PROD:ID?";
inline constexpr std::string_view kServerId = "DIAG:VORN:ID?";
inline constexpr std::string_view kHostName = "DIAG:VORN:HOST?";
inline constexpr std::string_view kConnect = "DIAG:VORN:CONN?";
inline constexpr std::string_view kConnectMultiple = "DIAG:VORN:CONN:MULT?";
// Sent by a relaying server before DIAG:VORN:CONN?: the VORN identifiers of
// the servers that relay the session so far (federation/relay_chain.h).
inline constexpr std::string_view kRelayedBy = "DIAG:VORN:VIA";
inline constexpr std::string_view kCatalog = "DIAG:PROD:CAT?";
inline constexpr std::string_view kSetDeviceGroup = "DIAG:PROD:GRO";
inline constexpr std::string_view kDeviceGroup = "DIAG:PROD:GRO?";
inline constexpr std::string_view kScan = "DIAG:VORN:SCAN?";
inline constexpr std::string_view kSelect = "DIAG:PROD:SEL";
inline constexpr std::string_view kSelectedDevice = "DIAG:PROD:SEL?";
inline constexpr std::string_view kOperatingTime = "DIAG:PROD:TIME:OPER?";
inline constexpr std::string_view kMacAddress = "DIAG:PROD:MAC?";
inline constexpr std::string_view kTransferVersions = "DIAG:UPD:TRAN:VERS?";
inline constexpr std::string_view kOpenTransfer = "DIAG:UPD:TRAN:OPEN";
inline constexpr std::string_view kTransferData = "DIAG:UPD:TRAN:DATA";
inline constexpr std::string_view kCloseTransfer = "DIAG:UPD:TRAN:CLOSE";
inline constexpr std::string_view kInstall = "DIAG:UPD:INST";
inline constexpr std::string_view kBeginInstallation = "DIAG:UPD:INST:BEG";
inline constexpr std::string_view kEndInstallation = "DIAG:UPD:INST:END";
inline constexpr std::string_view kProgress = "DIAG:UPD:PROG?";
inline constexpr std::string_view kReboot = "DIAG:UPD:BOOT";
inline constexpr std::string_view kChallenge = "DIAG:UPD:CHAP:CHAL?";
inline constexpr std::string_view kChallengeResponse = "DIAG:UPD:CHAP:RESP";
inline constexpr std::string_view kPresetHandshake = "DIAG:UPD:CHAP:PRES";
inline constexpr std::string_view kNextError = "SYST:ERR?";

// The parameter words of DIAG:UPD:TRAN:OPEN.
inline constexpr std::string_view kDescriptionTransfer = "DESCR";
inline constexpr std::string_view kDataTransfer = "DATA";

// A program message as it goes on the wire: the header, a blank and the
// parameters when there are any, and the LF that ends it.
inline std::string Message(std::string_view header) {
  std::string message(header);
  message += '\n';
  return message;
}

inline std::string Message(std::string_view header, std::string_view parameters) {
  std::string message(header);
  message += ' ';
  message += parameters;
  message += '\n';
  return message;
}

// DIAG:UPD:INST names an entry of a container as "FILE::ENTRY".
inline constexpr std::string_view kContainerEntrySeparator = "::";

inline std::string ContainerEntryRequest(std::string_view containerFile, std::string_view entry) {
  std::string request(containerFile);
  request += kContainerEntrySeparator;
  request += entry;
  return request;
}

// The answers to DIAG:VORN:CONN? besides code,"text" (the next server could
// not be reached): the session is now with the server named, that server was
// not found by the last scan, this server does not relay for the asker.
inline constexpr std::string_view kRelayOpened = "0";
inline constexpr std::string_view kRelayTargetUnknown = "2";
inline constexpr std::string_view kRelayRefused = "2250";

}  // namespace wire
