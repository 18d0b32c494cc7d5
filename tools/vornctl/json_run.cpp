/*
 * Holds the process-wide state of a --json run in one static JsonRun behind a mutex. ExpectJson
 * sets whether JSON is wanted, WriteJson prints a value and marks the run as printed, and
 * NoteFailure keeps only the last failure. FinishJsonRun, called last, turns that state into a
 * failure object only when nothing else was printed.
 */
#include "tools/vornctl/json_run.h"

#include <iostream>
#include <mutex>

#include "client/exit_codes.h"
#include "client/peer_json.h"

namespace vornctl {
namespace {

struct JsonRun {
  std::mutex mutex;
  bool expected = false;
  bool printed = false;
  std::string text;
  std::string hint;
  int socketError = 0;
};

// A function-local static, built on first use. C++ makes that first construction thread-safe, so
// any thread may call these functions first.
JsonRun& Run() {
  static JsonRun run;
  return run;
}

}  // namespace

void ExpectJson(bool expected) {
  std::lock_guard<std::mutex> guard(Run().mutex);
  Run().expected = expected;
}

// ScriptJson runs outside the lock. The lock covers only the write and the flag, so lines from two
// threads cannot interleave.
void WriteJson(const nlohmann::json& value) {
  const std::string text = ScriptJson(value);
  std::lock_guard<std::mutex> guard(Run().mutex);
  std::cout << text << "\n" << std::flush;
  Run().printed = true;
}

// Each call overwrites all three fields, so the last failure wins. A call without hint or
// socketError clears those fields.
void NoteFailure(const std::string& text, const std::string& hint, int socketError) {
  std::lock_guard<std::mutex> guard(Run().mutex);
  Run().text = text;
  Run().hint = hint;
  Run().socketError = socketError;
}

const char* ExitWord(int exitCode) {
  switch (exitCode) {
    case kExitOk:
      return "done";
    case kExitNothingFound:
      return "nothing found";
    case kExitUsage:
      return "usage error";
    case kExitUnreachable:
      return "unreachable";
    case kExitNotAServer:
      return "not a server";
    case kExitServerError:
      return "server error";
    case kExitInstallFailed:
      return "failed";
    case kExitRebootRequired:
      return "reboot required";
    case kExitTimedOut:
      return "timed out";
    case kExitFileError:
      return "file error";
    case kExitMissingTargets:
      return "targets missing";
    case kExitAborted:
      return "aborted";
    default:
      // Any code not listed above, kExitInternal included, is reported as "internal error".
      return "internal error";
  }
}

void FinishJsonRun(int exitCode) {
  nlohmann::json report;
  {
    std::lock_guard<std::mutex> guard(Run().mutex);
    // Exit 0 never prints a failure object, even when the command itself printed nothing.
    if (!Run().expected || Run().printed || exitCode == kExitOk) return;
    report = {{"result", ExitWord(exitCode)},
              {"exitCode", exitCode},
              {"text", Run().text},
              {"hint", Run().hint},
              {"socketError",
               Run().socketError != 0 ? nlohmann::json(Run().socketError) : nlohmann::json()}};
  }
  // Called after the guard is released, because WriteJson locks the same non-recursive mutex and
  // would deadlock inside it.
  WriteJson(report);
}

}  // namespace vornctl
