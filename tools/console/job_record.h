#pragma once
// A job as the console shows and keeps it: an installation, a scan from a
// server, or a reboot. The same record answers the API, goes out as an
// event and is one line of the history; FromJson reads such a line back
// (a retry takes its request from it).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "client/install_outcome.h"

namespace vornctl::console {

// Targets of one job at once.
inline constexpr unsigned kMostParallel = 64;

struct TargetProgress {
  std::string server;
  std::string hostName;  // as the server names itself, once it has been reached
  std::string device;
  std::string serialNumber;
  // waiting, running, succeeded, delivered, failed, unreachable,
  // reboot required, lost contact, cancelled, not followed; a reboot's:
  // reboot requested, failed
  std::string state = "waiting";
  // The phase: connecting, sending, installing, or running (a program that
  // reports no figure: its percent stays 0); a scan's: scanning
  std::string step;
  int percent = 0;  // of the phase; never lower than before within it
  std::string text;
  std::string hint;
  int socketError = 0;
  std::int64_t started = 0;
  std::int64_t ended = 0;
  // How the installation ended, once it has: its JSON carries the table's
  // word and booleans (client/install_outcome.h).
  std::optional<CInstallOutcome::Result> outcome;
};

struct JobRecord {
  std::string id;
  std::string kind = "install";  // install, scan or reboot
  bool queued = false;           // waits for a thread
  std::string retryOf;           // the job whose failed targets this one tries again
  std::string package;
  std::string packageName;  // as the package list names it
  std::string device;
  unsigned parallel = 4;
  std::string user;    // who, as the page names them
  std::string remote;  // the address the request came from
  std::string server;  // a scan's server
  std::int64_t started = 0;
  std::int64_t ended = 0;
  bool finished = false;
  std::vector<TargetProgress> targets;
  // A scan's end: how many it found, or why it found none.
  std::optional<std::uint64_t> found;
  std::string error;
  // Fields of a stored record that this version does not know: kept, so
  // that a record answers as it was written.
  nlohmann::json extra = nlohmann::json::object();

  nlohmann::json ToJson() const;
  // Null when the record is no object or a field it knows has another type
  // (or a parallel out of range): such a record cannot be retried.
  static std::optional<JobRecord> FromJson(const nlohmann::json& json);
};

nlohmann::json TargetJson(const TargetProgress& target);

// The job's targets counted: an installation that succeeded as succeeded,
// or as rebootRequired while the restart it needs is not under way (its
// JSON's succeeded, rebootRequired and rebooted tell); every other target
// by state: failed (unreachable included), lostContact, cancelled,
// notFollowed, waiting, running, and succeeded for a delivered package or
// a requested reboot in records without those fields.
nlohmann::json JobSummary(const nlohmann::json& targets);

}  // namespace vornctl::console
