#include "client/package_installer.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <vector>

#include "client/error.h"
#include "client/failure_hints.h"
#include "client/wire_parameter.h"
#include "platform/socket.h"
#include "protocol/command_words.h"
#include "protocol/status_text.h"
#include "protocol/text_format.h"

namespace {

// A server text kept for a report: a long one is cut, so that a hostile
// server cannot make every caller hold megabytes.
constexpr std::size_t kLargestKeptText = 1024;

std::string Kept(const char* text) {
  std::string kept = text != nullptr ? text : "";
  if (kept.size() > kLargestKeptText) kept.resize(kLargestKeptText);
  return kept;
}

// A library message as one line: a system text's CR LF taken off.
std::string SingleLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  if (text.size() > kLargestKeptText) text.resize(kLargestKeptText);
  return text;
}

// Turns the session's reports into the two phases of CInstallProgress and
// remembers the last state and text, which decide the outcome.
class CProgressRelay {
 public:
  explicit CProgressRelay(const InstallProgressCallback& callback) : callback_(callback) {}

  static void Report(std::uintptr_t context, int percent, int state, const char* text) {
    reinterpret_cast<CProgressRelay*>(context)->Take(percent, state, text);
  }

  void Take(int percent, int state, const char* text) {
    const CInstallProgress::Phase phase =
        state == CClientSession::kTran ? CInstallProgress::kSending : CInstallProgress::kInstalling;
    if (phase != current_.phase) current_.percent = 0;
    current_.phase = phase;
    current_.percent = std::max(current_.percent, std::clamp(percent, 0, 100));
    current_.state = state;
    current_.text = Kept(text);
    reported_ = true;
    if (state == CClientSession::kTran && percent >= 100) transferred_ = true;
    if (callback_) callback_(current_);
  }

  const CInstallProgress& Last() const { return current_; }
  // Whether the install command may have gone out: the installation
  // reported, or the whole transfer was acknowledged (the command follows
  // it at once), or a package without data began its transfer.
  bool InstallationMayHaveBegun(bool hasData) const {
    return current_.phase == CInstallProgress::kInstalling || transferred_ ||
           (!hasData && reported_);
  }

 private:
  const InstallProgressCallback& callback_;
  CInstallProgress current_;
  bool reported_ = false;
  bool transferred_ = false;
};

CInstallOutcome Ended(CInstallOutcome::Result result, std::string text) {
  CInstallOutcome outcome;
  outcome.result = result;
  outcome.text = std::move(text);
  return outcome;
}

CInstallOutcome GaveUpWaiting(const CClientSession& session) {
  CInstallOutcome outcome =
      Ended(CInstallOutcome::kTimedOut, "the server did not answer for " +
                                            std::to_string(session.GetTimeout() / 1000) +
                                            " s; giving up");
  outcome.hint = "the service may have stopped or be overloaded; check that it runs";
  return outcome;
}

// Whether text is "Windows Installer error no. <result>": 1641, the
// installer has done its work and started the restart that completes it;
// 3010, it has done its work and a restart must complete it.
bool IsInstallerResult(const std::string& text, std::uint32_t result) {
  const std::optional<StatusText> status = ParseStatusText(text);
  return status && status->kind == StatusTextKind::kInstallerResult && status->number == result;
}

// The server's device ids, for a hint; none when it cannot tell.
std::vector<std::string> CatalogOf(CClientSession& session) {
  try {
    return SplitCatalog(session.Catalog());
  } catch (const Fernway::CError&) {
    return {};
  }
}

// Copies what the session learned of the server into the outcome; a server
// that never identified itself leaves the names empty.
void NameServer(const CClientSession& session, CInstallOutcome& outcome) {
  if (!session.IsIdentified()) return;
  outcome.hostName = SingleLine(session.Host());
  outcome.serialNumber = SingleLine(session.SerialNumber());
  // The wire quotes the id; people and scripts get it without the quotes.
  std::string id = SingleLine(session.VornId());
  if (id.size() >= 2 && id.front() == '"' && id.back() == '"') id = id.substr(1, id.size() - 2);
  outcome.vornId = id;
}

// The steps from the selection to the final state; throws as the session does.
CInstallOutcome RunSteps(CClientSession& session, const CInstallPackage& package,
                         const CInstallRequest& request, CProgressRelay& relay) {
  // Refused before the selection: the request goes out only after the
  // whole transfer.
  if (!package.containerRequest.empty()) {
    QuotedParameter(package.containerRequest, "the container entry");
  }
  CheckPackageSize(package);
  session.Select(request.device);
  try {
    session.CheckError();
  } catch (const Fernway::CSocketError&) {
    throw;
  } catch (const Fernway::CError& error) {
    if (error.Message().find("Device not available") == std::string::npos) throw;
    CInstallOutcome refused = Ended(CInstallOutcome::kFailed, SingleLine(error.Message()));
    refused.hint = HintForUnknownDevice(request.device, CatalogOf(session));
    return refused;
  }
  session.Identify();
  CInstallOutcome named;
  NameServer(session, named);
  session.SetInstallDeadline(request.installDeadlineSeconds);
  session.SetTransferWindow(request.window);
  session.SetProgressCallback(&CProgressRelay::Report, reinterpret_cast<std::uintptr_t>(&relay));
  SendPackageSignature(session, package);

  std::ifstream data;
  if (package.dataFile) {
    data.open(*package.dataFile, std::ios::binary);
    if (!data) throw Fernway::CError("Could not open file '" + *package.dataFile + "'");
  }
  // Within the one limit (checked before the selection), so it fits the
  // wire's 32-bit size.
  const auto dataBytes = static_cast<std::uint32_t>(package.dataFile ? package.dataBytes : 0);
  int state = CClientSession::kErr;
  if (package.IsDeliveredOnly()) {
    session.TransferOnly(package.description, data, dataBytes);
    if (!session.AbortRequested()) state = -1;
  } else if (!package.containerRequest.empty()) {
    session.TransferOnly(package.description, data, dataBytes);
    if (!session.AbortRequested()) {
      session.StartInstallation(package.containerRequest);
      state = session.FollowProgress();
    }
  } else {
    session.Install(package.description, data, dataBytes);
    state = relay.Last().state;
  }

  CInstallOutcome outcome = named;
  if (session.AbortRequested()) {
    outcome.result = CInstallOutcome::kAborted;
    return outcome;
  }
  outcome.percent = relay.Last().percent;
  if (state == -1) {
    outcome.result = CInstallOutcome::kDelivered;
    outcome.percent = 100;
    return outcome;
  }
  outcome.state = state;
  outcome.text = relay.Last().text;
  // A server may report the installer's two successes that need a restart
  // as errors; neither is a failure.
  if (state == CClientSession::kErr && IsInstallerResult(outcome.text, kInstallerRestartRequired)) {
    state = CClientSession::kBoot;
  }
  if (state == CClientSession::kSucc) {
    outcome.result = CInstallOutcome::kInstalled;
  } else if (state == CClientSession::kErr &&
             IsInstallerResult(outcome.text, kInstallerRestartInitiated)) {
    // The computer is restarting already: a second restart asked for on
    // top of it would cut into the first one's boot.
    outcome.result = CInstallOutcome::kRebooting;
  } else if (state == CClientSession::kBoot && request.rebootWhenRequired) {
    session.Reboot();
    outcome.result = CInstallOutcome::kRebooting;
  } else if (state == CClientSession::kBoot) {
    outcome.result = CInstallOutcome::kRebootRequired;
  } else {
    outcome.result = CInstallOutcome::kFailed;
    outcome.hint = HintForServerText(outcome.text);
  }
  return outcome;
}

}  // namespace

void CInstallPackage::SetContainerEntry(const std::string& containerFile,
                                        const std::string& entry) {
  description.FileName = containerFile;
  description.PackageType = CPackageDescription::kTypeNothing;
  containerRequest = wire::ContainerEntryRequest(containerFile, entry);
}

bool CInstallPackage::IsDeliveredOnly() const {
  if (!containerRequest.empty()) return false;
  return description.PackageType == CPackageDescription::kTypeNotInstallable ||
         description.PackageType == CPackageDescription::kTypeNothing;
}

bool CInstallPackage::NeedsDataFile() const {
  if (description.PackageType == CPackageDescription::kTypeNothing) return false;
  return !description.FileName.empty();
}

void CheckPackageSize(const CInstallPackage& package) {
  if (!package.dataFile || package.dataBytes <= kLargestPackageData) return;
  throw Fernway::CError("'" + *package.dataFile + "' has " + std::to_string(package.dataBytes) +
                        " bytes; a server takes at most " + std::to_string(kLargestPackageData) +
                        " (2 GiB), as it refuses block offsets beyond 2147483647");
}

void SendPackageSignature(CClientSession& session, const CInstallPackage& package) {
  if (!package.signatureFile || package.description.FileName.empty()) return;
  CPackageDescription description;
  description.FileName = package.description.FileName + ".sig";
  description.PackageType = CPackageDescription::kTypeNothing;
  std::ifstream data(*package.signatureFile, std::ios::binary | std::ios::ate);
  const std::streamoff size = data.tellg();
  if (!data || size < 0 || size > kLargestSignatureBytes) {
    throw Fernway::CError("'" + *package.signatureFile + "' is not a signature file");
  }
  data.seekg(0);
  session.TransferOnly(description, data, static_cast<std::uint32_t>(size));
}

CInstallOutcome InstallPackage(CClientSession& session, const std::string& where,
                               const CInstallPackage& package, const CInstallRequest& request,
                               const InstallProgressCallback& progress) {
  CProgressRelay relay(progress);
  CInstallOutcome outcome;
  // The deadline bounds the whole road, every answer of the selection, the
  // identification and the transfer included, not only the follow: a peer
  // that answers each receive in time but never completes would otherwise
  // hold the caller for ever.
  struct DeadlineScope {
    CClientSession& session;
    std::optional<CChannel::Clock::time_point> before;
    ~DeadlineScope() { session.SetDeadline(before); }
  } scope{session, session.Deadline()};
  if (request.installDeadlineSeconds != 0) {
    const CChannel::Clock::time_point end =
        CChannel::Clock::now() + std::chrono::seconds(request.installDeadlineSeconds);
    if (!scope.before || end < *scope.before) session.SetDeadline(end);
  }
  try {
    outcome = RunSteps(session, package, request, relay);
  } catch (const Fernway::CDeadlineError&) {
    outcome = Ended(CInstallOutcome::kTimedOut, "the installation did not finish within " +
                                                    std::to_string(request.installDeadlineSeconds) +
                                                    " s; giving up");
    outcome.hint =
        "the installation may still be running on the instrument computer: follow it there, "
        "or allow more time (--install-timeout)";
  } catch (const Fernway::CSocketError& error) {
    const bool broken = error.IsPeerClosed() || !error.IsTimeout();
    const bool hasData = package.dataFile.has_value() && package.dataBytes > 0;
    if (broken && !package.IsDeliveredOnly() && relay.InstallationMayHaveBegun(hasData)) {
      const CFailureText described = DescribeLostContact(where);
      outcome = Ended(CInstallOutcome::kLostContact, described.headline);
      outcome.hint = described.hint;
    } else if (error.IsPeerClosed()) {
      const CFailureText described = DescribeSocketError(platform::kWsaEconnreset, where);
      outcome = Ended(CInstallOutcome::kUnreachable, described.headline);
      outcome.hint = described.hint;
    } else if (error.IsTimeout()) {
      outcome = GaveUpWaiting(session);
    } else {
      const CFailureText described = DescribeSocketError(error.Code(), where);
      outcome = Ended(CInstallOutcome::kUnreachable, described.headline);
      outcome.hint = described.hint;
    }
    outcome.socketError = error.Code();
  } catch (const Fernway::CBlockRefusedError& error) {
    outcome =
        Ended(CInstallOutcome::kFailed, SingleLine(error.Message()) + " (the block at offset " +
                                            std::to_string(error.Offset()) + ")");
    outcome.hint = HintForServerText(error.Message());
  } catch (const Fernway::CError& error) {
    if (error.IsTimeout()) {
      outcome = GaveUpWaiting(session);
    } else {
      outcome = Ended(CInstallOutcome::kFailed, SingleLine(error.Message()));
      outcome.hint = HintForServerText(outcome.text);
    }
  }
  if (session.AbortRequested() && !outcome.Succeeded()) {
    outcome.result = CInstallOutcome::kAborted;
  }
  if (outcome.result != CInstallOutcome::kDelivered && outcome.percent == 0) {
    outcome.percent = relay.Last().percent;
  }
  if (outcome.state == -1 && relay.Last().phase == CInstallProgress::kInstalling &&
      outcome.result == CInstallOutcome::kFailed) {
    outcome.state = relay.Last().state;
  }
  if (outcome.hostName.empty()) NameServer(session, outcome);
  session.SetProgressCallback(nullptr, 0);
  return outcome;
}
