#pragma once
// One exit code per outcome of the tools' commands (vornctl's and its web
// console's), so that scripts can tell them apart.

enum ExitCode : int {
  kExitOk = 0,               // done; for install: installed
  kExitNothingFound = 1,     // discover: no server answered
  kExitUsage = 2,            // wrong arguments
  kExitUnreachable = 3,      // connection failed or broke (socket error)
  kExitNotAServer = 4,       // the peer did not identify itself in time
  kExitServerError = 5,      // the server's error queue reported a failure
  kExitInstallFailed = 6,    // the installation ended in ERR
  kExitRebootRequired = 7,   // installed, a reboot is required (and not done)
  kExitTimedOut = 8,         // the outcome is unknown: no answer within --timeout, or contact lost
  kExitFileError = 9,        // a local file cannot be read or is no package description
  kExitInternal = 10,        // an unexpected failure (out of memory, a fault of vornctl's)
  kExitMissingTargets = 11,  // rollout: a listed target did not answer, or fewer than --expect
  kExitAborted = 130,        // Ctrl-C
};
