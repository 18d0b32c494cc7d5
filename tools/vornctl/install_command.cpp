#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "client/error.h"
#include "client/exit_codes.h"
#include "client/package_installer.h"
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
std::atomic<CClientSession*> activeSession{nullptr};

// Ctrl-C asks the session to stop between two blocks or polls; a second
// Ctrl-C ends the program at once.
extern "C" void OnInterrupt(int) {
  interrupted = true;
  if (CClientSession* session = activeSession.load()) session->RequestAbort();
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

CInstallOutcome Install(CSocketSession& session, const std::string& where,
                        const InstallOptions& options, const Package& package) {
  CProgressDisplay display(platform::StandardOutputIsTerminal(), package.dataBytes);
  if (options.json) display.Silence();
  session.SetTimeout(options.timeoutSeconds * 1000);
  CInstallRequest request;
  request.device = options.device;
  request.installDeadlineSeconds = options.installTimeoutSeconds;
  request.rebootWhenRequired = options.reboot;
  request.window = options.window;
  if (interrupted) {
    CInstallOutcome aborted;
    aborted.result = CInstallOutcome::kAborted;
    return aborted;
  }
  const CInstallOutcome outcome =
      InstallPackage(session, where, package, request, [&](const CInstallProgress& progress) {
        display.Show(progress.percent, progress.state, progress.text);
      });
  display.Finish();
  return outcome;
}

}  // namespace

int RunInstall(const InstallOptions& options) {
  Package package;
  if (const int code = LoadPackage(options, package); code != kExitOk) return code;
  std::signal(SIGINT, OnInterrupt);
  const int code =
      WithSession(options.host, Relay{options.via, options.to}, 2000,
                  [&](CSocketSession& session, const HostAndPort& where) {
                    struct ActiveSession {
                      explicit ActiveSession(CClientSession& session) { activeSession = &session; }
                      ~ActiveSession() { activeSession = nullptr; }
                    } active(session);
                    const std::string name = where.host + ":" + std::to_string(where.port);
                    const CInstallOutcome outcome = Install(session, name, options, package);
                    if (options.json) {
                      PrintOutcomeJson(outcome, options, where);
                    } else {
                      PrintOutcome(outcome, options.verbose);
                    }
                    return ExitCodeOf(outcome);
                  });
  std::signal(SIGINT, SIG_DFL);
  return code;
}

}  // namespace vornctl
