#include "tools/console/target_installer.h"

#include "client/error.h"
#include "client/failure_hints.h"
#include "client/install_door.h"
#include "client/progress_answer.h"
#include "client/tool_session.h"

namespace vornctl::console {
namespace {

// Give up on a server that does not answer for this long (vornctl install's default).
constexpr std::uint32_t kAnswerTimeoutMs = 30000;

// An installation that has no result after this long is given up, as
// vornctl install gives it up by default.
constexpr std::uint32_t kInstallDeadlineSeconds = 3600;

}  // namespace

const char* PhaseWord(const CInstallProgress& progress) {
  if (progress.phase == CInstallProgress::kSending) return "sending";
  return progress.state == CClientSession::kRun ? "running" : "installing";
}

CInstallOutcome InstallOnServer(const ServerLink& link, const std::string& device,
                                const Package& package, const InstallProgressCallback& progress,
                                FollowControl& follow) {
  CInstallTarget target;
  if (!ParseInstallTarget(link.address, target)) {
    CInstallOutcome outcome;
    outcome.result = CInstallOutcome::kUnreachable;
    outcome.text = Bounded("'" + link.address + "' is not HOST or HOST:PORT", 1024);
    outcome.hint = HintForRelayRefusal(outcome.text);
    return outcome;
  }
  target.relayTo = link.to;
  CInstallRequest request;
  request.device = device;
  request.installDeadlineSeconds = kInstallDeadlineSeconds;
  request.answerTimeoutMs = kAnswerTimeoutMs;
  CInstallOutcome outcome = Install(target, package, request, progress, follow.Token());
  // A relaying server's refusal is its text: kept as the console keeps a peer's.
  if (!outcome.reached && outcome.socketError == 0) {
    outcome.text = Bounded(OneLine(outcome.text), 1024);
  }
  return outcome;
}

std::string RebootServer(const ServerLink& link, const std::string& device,
                         ConnectionCutter* cutter) {
  try {
    CSocketSession session;
    if (cutter != nullptr) cutter->Watch(session);
    Connect(session, link, 5000);
    SelectChecked(session, device);
    session.Reboot();
    // A reboot that fails shows only in the progress; one that works may
    // take the server away before it answers.
    try {
      session.CheckError();
      const CProgressAnswer progress = session.ReadProgress();
      if (progress.state == CClientSession::kErr) return Bounded(progress.text, 1024);
    } catch (const Fernway::CError& error) {
      if (!error.IsTimeout()) throw;
    }
  } catch (const Fernway::CError& error) {
    return Bounded(OneLine(error.Message()), 1024);
  }
  return std::string();
}

}  // namespace vornctl::console
