#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <thread>

#include "client/error.h"
#include "client/exit_codes.h"
#include "client/failure_hints.h"
#include "client/install_door.h"
#include "client/peer_json.h"
#include "client/peer_text.h"
#include "install/package_description.h"
#include "platform/console.h"
#include "protocol/progress_states.h"
#include "tools/vornctl/commands.h"
#include "tools/vornctl/connection.h"
#include "tools/vornctl/json_run.h"
#include "tools/vornctl/package_input.h"
#include "tools/vornctl/progress_display.h"
#include "tools/vornctl/server_json.h"

namespace vornctl {
namespace {

std::atomic<bool> interrupted{false};

// Ctrl-C stops the installation (a watcher turns the flag into the stop, as
// a signal handler may do no more); a second Ctrl-C ends the program at once.
extern "C" void OnInterrupt(int) {
  interrupted = true;
  std::signal(SIGINT, SIG_DFL);
}

// The word of a final state; nothing for any other.
const char* StateName(int state) {
  switch (state) {
    case CClientSession::kSucc:
    case CClientSession::kBoot:
    case CClientSession::kErr:
      return ProgressStateWord(static_cast<ProgressState>(state));
    default:
      return nullptr;
  }
}

// The last line a person reads: "installed", "installed, reboot required",
// "installed, rebooting", "delivered", "lost contact with ...", or
// "failed: <text>" and its hint.
void PrintOutcome(const CInstallOutcome& outcome, bool verbose) {
  switch (outcome.result) {
    case CInstallOutcome::kInstalled:
      std::printf("installed\n");
      return;
    case CInstallOutcome::kRebootRequired:
      std::printf("installed, reboot required\n");
      return;
    case CInstallOutcome::kRebooting:
      std::printf("installed, rebooting\n");
      return;
    case CInstallOutcome::kDelivered:
      std::printf("delivered\n");
      return;
    case CInstallOutcome::kAborted:
      std::printf("aborted\n");
      return;
    default:
      break;
  }
  // Lost contact is no failure: the installation may have ended well.
  std::printf("%s%s\n", outcome.result == CInstallOutcome::kLostContact ? "" : "failed: ",
              PrintablePeerText(outcome.text).c_str());
  if (!outcome.hint.empty()) std::printf("hint: %s\n", outcome.hint.c_str());
  if (verbose && outcome.socketError != 0) {
    std::printf("socket error %d\n", outcome.socketError);
  }
}

void PrintOutcomeJson(const CInstallOutcome& outcome, const InstallOptions& options,
                      const HostAndPort& where) {
  const char* state = StateName(outcome.state);
  ServerFacts server;
  // Behind --via, where is the relaying server: this one's address is unknown.
  if (options.via.empty()) {
    server.address = where.host;
    server.port = where.port;
  }
  server.hostName = outcome.hostName;
  server.vornId = outcome.vornId;
  server.devices.push_back({options.device, "", "", outcome.serialNumber, ""});
  nlohmann::json report = ServerJson(server);
  report.update({
      {"device", options.device},
      {"serialNumber", outcome.serialNumber},
      {"exitCode", ExitCodeOf(outcome)},
      {"state", state != nullptr ? nlohmann::json(state) : nlohmann::json()},
      {"percent", outcome.percent},
      {"text", outcome.text},
      {"hint", outcome.hint},
      {"socketError",
       outcome.socketError != 0 ? nlohmann::json(outcome.socketError) : nlohmann::json()},
  });
  report.update(OutcomeFields(outcome.result));
  WriteJson(report);
}

// A target that was not reached ends the command as a connection failure
// always has: the words on standard error, and its exit code.
int ReportNotReached(const CInstallOutcome& outcome, const std::string& name) {
  if (outcome.socketError != 0) {
    PrintSocketFailure(Fernway::CSocketError(outcome.socketError), name);
    return outcome.result == CInstallOutcome::kTimedOut ? kExitTimedOut : kExitUnreachable;
  }
  const std::string text = PrintablePeerText(outcome.text);
  if (outcome.result == CInstallOutcome::kUnreachable) {
    // A relaying server refused.
    std::fprintf(stderr, "vornctl: %s\nhint: %s\n", text.c_str(), outcome.hint.c_str());
    NoteFailure(text, outcome.hint);
    return kExitUnreachable;
  }
  std::fprintf(stderr, "vornctl: %s: %s\n", name.c_str(), text.c_str());
  NoteFailure(text, HintForServerText(text));
  return kExitServerError;
}

}  // namespace

int RunInstall(const InstallOptions& options) {
  Package package;
  if (const int code = LoadPackage(options, package); code != kExitOk) return code;
  CInstallTarget target;
  const std::string& connectTo = options.via.empty() ? options.host : options.via;
  if (!ParseInstallTarget(connectTo, target)) {
    const std::string text = "'" + PrintablePeerText(connectTo) + "' is not HOST or HOST:PORT";
    std::fprintf(stderr, "vornctl: %s\n", text.c_str());
    NoteFailure(text);
    return kExitUsage;
  }
  target.relayTo = options.to;
  const std::string name = target.Name();

  CInstallRequest request;
  request.device = options.device;
  request.installDeadlineSeconds = options.installTimeoutSeconds;
  request.rebootWhenRequired = options.reboot;
  request.window = options.window;
  request.connectTimeoutMs = 2000;
  request.answerTimeoutMs = options.timeoutSeconds * 1000;

  std::stop_source stop;
  std::signal(SIGINT, OnInterrupt);
  CProgressDisplay display(platform::StandardOutputIsTerminal(), package.dataBytes);
  if (options.json) display.Silence();
  CInstallOutcome outcome;
  try {
    const std::jthread watcher([&stop](std::stop_token ended) {
      while (!ended.stop_requested()) {
        if (interrupted) {
          stop.request_stop();
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    outcome = ::Install(target, package, request,
                      [&](const CInstallProgress& progress) {
                        display.Show(progress.percent, progress.state, progress.text);
                      },
                      stop.get_token());
  } catch (const std::exception& error) {
    // An answer the tool could not handle; the server is named so that one
    // bad server in a fleet can be found.
    std::signal(SIGINT, SIG_DFL);
    const std::string text = "unexpected failure: " + PrintablePeerText(error.what());
    std::fprintf(stderr, "vornctl: %s: %s\n", name.c_str(), text.c_str());
    NoteFailure(text);
    return kExitInternal;
  }
  display.Finish();
  std::signal(SIGINT, SIG_DFL);
  if (!outcome.reached && outcome.result != CInstallOutcome::kAborted) {
    return ReportNotReached(outcome, name);
  }
  if (options.json) {
    PrintOutcomeJson(outcome, options, HostAndPort{target.host, target.port});
  } else {
    PrintOutcome(outcome, options.verbose);
  }
  return ExitCodeOf(outcome);
}

}  // namespace vornctl
