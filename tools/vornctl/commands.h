#pragma once
// The subcommands of vornctl, each given its parsed options; each returns
// the process exit code (exit_codes.h).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vornctl {

struct Relay;

// How long an installation may take from its start to its result, however
// busy the server stays meanwhile (--install-timeout; 0: no limit).
inline constexpr std::uint32_t kDefaultInstallTimeoutSeconds = 3600;

struct DiscoverOptions {
  std::uint32_t timeoutMs = 2000;
  std::optional<std::string> group;
  std::vector<std::string> equipmentNumbers;
  bool json = false;
};

struct InstallOptions {
  std::string host;
  std::string device;
  std::string description;
  std::optional<std::string> dataFile;
  std::optional<std::string> container;  // FILE::NAME
  std::optional<std::string> signature;  // default: DATAFILE.sig when it exists
  bool dataOnServer = false;  // the description's data file is already on the server
  bool reboot = false;
  std::uint32_t timeoutSeconds = 30;
  std::uint32_t installTimeoutSeconds = kDefaultInstallTimeoutSeconds;
  bool json = false;         // one object at the end instead of the progress and the last line
  bool verbose = false;      // socket error numbers besides their words
  std::uint32_t window = 0;  // transfer blocks in flight: 0 adapts, 1 one at a time
  std::string via;           // --via HOST --to VORNID...: relayed through HOST
  std::vector<std::string> to;
};

struct ScanOptions {
  std::string host;
  std::uint32_t timeoutMs = 2000;
  std::string mode = "ALL";
  std::optional<std::string> group;
  std::vector<std::string> equipmentNumbers;
  bool json = false;
};

struct RolloutOptions {
  std::optional<std::string> group;
  std::vector<std::string> equipmentNumbers;
  unsigned parallel = 8;
  std::uint32_t installTimeoutSeconds = kDefaultInstallTimeoutSeconds;
  std::string device;
  std::string description;
  std::optional<std::string> dataFile;
  std::optional<std::string> signature;
  bool dataOnServer = false;
  bool dryRun = false;  // list the servers and devices, install nothing
  bool json = false;
  std::uint32_t window = 0;  // transfer blocks in flight: 0 adapts, 1 one at a time
  // The servers to install on instead of those discovery finds: a file of
  // HOST[:PORT] lines, and names given one by one. Each must answer.
  std::optional<std::string> targetsFile;
  std::vector<std::string> targets;
  // Discovery must find at least this many servers.
  std::optional<std::size_t> expect;
};

int RunDiscover(const DiscoverOptions& options);
int RunScan(const ScanOptions& options);
int RunRollout(const RolloutOptions& options);
int RunIdentify(const std::string& host, const std::optional<std::string>& device, bool json,
                const Relay& relay);
int RunDevices(const std::string& host, bool json, const Relay& relay);
int RunErrors(const std::string& host, const std::optional<std::string>& device, bool json);
int RunSend(const std::string& host, const std::optional<std::string>& device,
            const std::vector<std::string>& commands, const Relay& relay);
int RunInstall(const InstallOptions& options);
int RunReboot(const std::string& host, const std::string& device, bool json);

}  // namespace vornctl
