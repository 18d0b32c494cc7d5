#pragma once
// How an installation ended, and the one table of what each ending means:
// its word, the exit code of vornctl, whether it succeeded and whether the
// instrument computer must restart. vornctl install and rollout, the web
// console (its jobs and their JSON) and, through vornctl's JSON, the Ansible
// collection all read it here and derive none of it themselves.

#include <span>
#include <string>

struct CInstallOutcome {
  // A fixed type: a stray number read from elsewhere is a value, not undefined.
  enum Result : int {
    kInstalled,
    kRebootRequired,
    // The computer restarts to complete the installation: asked to by
    // this client, or the installer started the restart itself (1641).
    kRebooting,
    kDelivered,
    kFailed,
    kTimedOut,
    kUnreachable,
    kAborted,
    // The connection broke once the installation may have begun: the
    // program may still be running, and how it ends is not known here.
    kLostContact,
  };
  Result result = kFailed;
  int state = -1;  // the final progress state; -1 when none was read
  int percent = 0;
  std::string text;     // the server's last text, or what went wrong
  std::string hint;     // what to do next (failure_hints.h); may be empty
  int socketError = 0;  // the Winsock number of a socket failure
  // The server and device as people know them, once identified.
  std::string hostName;
  std::string serialNumber;
  std::string vornId;
  // Install (client/install_door.h): the target was reached (its server
  // connected, every relay of the path opened) and the road began. False:
  // the outcome tells why the connection failed, and nothing was sent.
  bool reached = false;

  bool Succeeded() const;
};

struct COutcomeRow {
  CInstallOutcome::Result result;
  // What scripts and people read: "installed", "reboot required", ...
  const char* word;
  int exitCode;  // exit_codes.h
  bool succeeded;
  // The installation needs a restart of the computer to complete; with
  // rebooting, that restart is under way and nobody has to ask for it.
  bool rebootRequired;
  bool rebooting;
};

// Every result, in the order of the enumeration.
std::span<const COutcomeRow> OutcomeRows();
const COutcomeRow& OutcomeRowOf(CInstallOutcome::Result result);

// The word of a result: "installed", "reboot required", "rebooting",
// "delivered", "failed", "timed out", "unreachable", "aborted",
// "lost contact".
const char* ResultWord(CInstallOutcome::Result result);

// The table's exit code, but kExitServerError for a failure the server
// refused before any installation ran (no progress state was read).
int ExitCodeOf(const CInstallOutcome& outcome);
