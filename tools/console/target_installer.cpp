#include "tools/console/target_installer.h"

#include <mutex>

#include "client/error.h"
#include "client/failure_hints.h"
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

void FollowControl::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
  if (session_ != nullptr) session_->RequestAbort();
}

bool FollowControl::Stopped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopped_;
}

// The abort comes first: the installation that sees its connection gone
// then ends as aborted, not as a server that went away.
void FollowControl::Cancel() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    if (session_ != nullptr) session_->RequestAbort();
  }
  cutter_.Cut();
}

bool FollowControl::Cancelled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancelled_;
}

void FollowControl::Attach(CClientSession* session) {
  std::lock_guard<std::mutex> lock(mutex_);
  session_ = session;
  if (session_ != nullptr && (stopped_ || cancelled_)) session_->RequestAbort();
}

const char* PhaseWord(const CInstallProgress& progress) {
  if (progress.phase == CInstallProgress::kSending) return "sending";
  return progress.state == CClientSession::kRun ? "running" : "installing";
}

CInstallOutcome InstallOnServer(const ServerLink& link, const std::string& device,
                                const Package& package, const InstallProgressCallback& progress,
                                FollowControl& follow) {
  CSocketSession session;
  follow.Watch(session);
  follow.Attach(&session);
  struct Detach {
    FollowControl& follow;
    ~Detach() { follow.Attach(nullptr); }
  } detach{follow};
  try {
    Connect(session, link, kAnswerTimeoutMs);
  } catch (const Fernway::CSocketError& error) {
    const CFailureText text = DescribeSocketError(error.Code(), link.address);
    CInstallOutcome outcome;
    outcome.result = CInstallOutcome::kUnreachable;
    outcome.text = text.headline;
    outcome.hint = text.hint;
    outcome.socketError = error.Code();
    return outcome;
  } catch (const Fernway::CError& error) {
    // The relaying server refused: its answer is the text.
    CInstallOutcome outcome;
    outcome.result = CInstallOutcome::kUnreachable;
    outcome.text = Bounded(OneLine(error.Message()), 1024);
    outcome.hint = HintForRelayRefusal(outcome.text);
    return outcome;
  }
  CInstallRequest request;
  request.device = device;
  request.installDeadlineSeconds = kInstallDeadlineSeconds;
  // The start of a transfer clears an abort asked for before it: each
  // report asks again.
  CInstallOutcome outcome =
      InstallPackage(session, link.address, package, request, [&](const CInstallProgress& p) {
        if (follow.Stopped() || follow.Cancelled()) session.RequestAbort();
        progress(p);
      });
  try {
    session.Close();
  } catch (const Fernway::CError&) {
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
