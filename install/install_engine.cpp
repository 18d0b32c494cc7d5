/*
 * Runs one installation step at a time (an installer, an executable or post-processing) on a
 * worker thread and keeps the percent, state and text that progress queries read. Each Start*
 * claims the busy flag, adopts any pending verified copy, sets its status and parameters, then
 * StartWorker joins the previous thread and starts RunWorker. RunWorker runs the step body and
 * then EndStep, which removes or keeps the copy and clears the busy flag. Status, busy flag and
 * worker handle are shared under lock_; the destructor sets abandon_ so that a waiting worker
 * stops early.
 */
#include "install/install_engine.h"

#include <string>

#include "platform/file_system.h"
#include "protocol/status_text.h"

namespace {

// How often a worker that waits for a program looks whether it should give
// up the wait (the engine is going away).
constexpr std::uint32_t kWaitSliceMs = 100;

}  // namespace

CInstallEngine::CInstallEngine(platform::IProcessApi& processes, platform::IInstallerApi& installer)
    : processes_(processes), installer_(installer) {}

CInstallEngine::~CInstallEngine() {
  // Set before joining, so that RunExecutable's wait loop ends within one 100 ms slice instead of
  // waiting for the program itself.
  abandon_ = true;
  platform::ThreadHandle worker;
  {
    // The handle is taken under the lock but joined outside it, because the worker's EndStep needs
    // lock_ to finish.
    CLock guard(lock_);
    worker = worker_;
    worker_ = nullptr;
  }
  if (worker != nullptr) platform::JoinThread(worker);
}

void CInstallEngine::GetStatus(std::uint32_t* percent, std::int32_t* state, std::string* text) {
  CLock guard(lock_);
  if (percent != nullptr) *percent = percent_;
  if (state != nullptr) *state = state_;
  if (text != nullptr) *text = statusText_;
}

void CInstallEngine::SetStatus(std::uint32_t percent, std::int32_t state, const char* text) {
  CLock guard(lock_);
  percent_ = percent;
  state_ = state;
  statusText_ = text != nullptr ? text : "";
  // Only SUCC and ERR reach the observer, and only when a cookie was given; BOOT and the running
  // states do not.
  if (observer_ != nullptr && cookie_ != nullptr && (state == kStateSucc || state == kStateErr)) {
    observer_->OnInstallFinished(state == kStateSucc, statusText_, cookie_, &filePath_);
  }
}

bool CInstallEngine::IsBusy() {
  CLock guard(lock_);
  return busy_;
}

void CInstallEngine::SetObserver(IInstallObserver* observer, void* cookie) {
  observer_ = observer;
  cookie_ = cookie;
}

platform::ThreadHandle CInstallEngine::GetWorkerThread() {
  CLock guard(lock_);
  return worker_;
}

// The test and the set happen under one lock, so of two concurrent starters only one gets true.
bool CInstallEngine::TryBecomeBusy() {
  CLock guard(lock_);
  if (busy_) return false;
  busy_ = true;
  return true;
}

void CInstallEngine::UseVerifiedCopy(const std::string& original) { pendingOriginal_ = original; }

// Example: after UseVerifiedCopy("/pkg/a.exe") and StartInstall("/tmp/c1"), originalPath_ is
// "/pkg/a.exe" and copyPath_ is "/tmp/c1". Without a pending original both stay empty, and EndStep
// then deletes nothing.
void CInstallEngine::AdoptVerifiedCopy(const std::string& path) {
  if (!restartCopyPath_.empty()) platform::RemoveFile(restartCopyPath_);
  restartCopyPath_.clear();
  originalPath_ = pendingOriginal_;
  copyPath_ = originalPath_.empty() ? std::string() : path;
  pendingOriginal_.clear();
}

void CInstallEngine::RemoveDataFile() {
  platform::RemoveFile(filePath_);
  if (!originalPath_.empty()) platform::RemoveFile(originalPath_);
}

std::uint32_t CInstallEngine::StartInstall(const char* path, const char* commandLine,
                                           bool deleteAfter) {
  if (!TryBecomeBusy()) {
    // Dropping the pending original keeps a later start from adopting it for a different file.
    pendingOriginal_.clear();
    return kFail;
  }
  AdoptVerifiedCopy(path);
  SetStatus(0, kStateInst, "Preparing installation.");
  filePath_ = path;
  commandLine_ = commandLine;
  deleteAfter_ = deleteAfter;
  StartWorker(&CInstallEngine::RunInstaller);
  return 0;
}

std::uint32_t CInstallEngine::StartExecutable(const char* path, const char* arguments,
                                              const char* workingDirectory, std::uint32_t noWait,
                                              bool deleteAfter, bool ignoreExitCode) {
  if (!TryBecomeBusy()) {
    pendingOriginal_.clear();
    return kFail;
  }
  AdoptVerifiedCopy(path);
  SetStatus(0, kStateRun, "Invoking executable.");
  filePath_ = path;
  // With no path, the arguments are the whole command line and there is no file to delete.
  if (!filePath_.empty()) {
    // Example: path "/tmp/x" with arguments "-q" gives "\"/tmp/x\" -q".
    commandLine_ = "\"" + filePath_ + "\" " + arguments;
    deleteAfter_ = deleteAfter;
  } else {
    commandLine_ = arguments;
    deleteAfter_ = false;
  }
  workingDirectory_ = workingDirectory;
  noWait_ = noWait;
  ignoreExitCode_ = ignoreExitCode;
  StartWorker(&CInstallEngine::RunExecutable);
  return 0;
}

std::uint32_t CInstallEngine::StartPostProcessing(const char* path) {
  if (!TryBecomeBusy()) {
    pendingOriginal_.clear();
    return kFail;
  }
  AdoptVerifiedCopy(path);
  SetStatus(0, kStateRun, "Post processing file.");
  filePath_ = path;
  StartWorker(&CInstallEngine::RunPostProcessing);
  return 0;
}

void CInstallEngine::StartWorker(StepBody body) {
  platform::ThreadHandle earlier;
  {
    CLock guard(lock_);
    earlier = worker_;
    worker_ = nullptr;
  }
  // The earlier step has cleared the busy flag as its last action, so its
  // thread is about to end.
  if (earlier != nullptr) platform::JoinThread(earlier);

  // RunWorker deletes this after copying it; if the thread cannot be created, it is deleted here.
  auto* worker = new Worker{this, body};
  // The handle is stored under the lock before the body can look at it.
  CLock guard(lock_);
  worker_ = platform::CreateThread(&CInstallEngine::RunWorker, worker);
  // Undoes what EndStep would have done, so the engine is not left busy with no worker to clear
  // the flag.
  if (worker_ == nullptr) {
    delete worker;
    SetStatus(0, kStateErr, "Starting thread failed.");
    if (!copyPath_.empty()) platform::RemoveFile(copyPath_);
    copyPath_.clear();
    originalPath_.clear();
    busy_ = false;
  }
}

unsigned CInstallEngine::RunWorker(void* argument) {
  // The heap block is copied and freed before the body runs, so it is never leaked.
  Worker worker = *static_cast<Worker*>(argument);
  delete static_cast<Worker*>(argument);
  (worker.engine->*worker.body)();
  worker.engine->EndStep();
  return 0;
}

void CInstallEngine::EndStep() {
  CLock guard(lock_);
  // The copy was the step's alone; a restart that completes the
  // installation may still read it.
  if (!copyPath_.empty() && state_ == kStateBoot) {
    restartCopyPath_ = copyPath_;
  } else if (!copyPath_.empty()) {
    platform::RemoveFile(copyPath_);
  }
  copyPath_.clear();
  originalPath_.clear();
  // Cleared last, after the paths, so the next starter finds the copy fields empty.
  busy_ = false;
}

void CInstallEngine::RunExecutable() {
  SetStatus(50, kStateRun, "Invoking executable.");
  // A transferred program carries no execute permission of its own.
  if (!filePath_.empty()) processes_.MakeExecutable(filePath_);
  platform::ProcessHandle process = nullptr;
  const std::uint32_t error = processes_.Start(commandLine_, workingDirectory_, process);
  if (error != 0) {
    SetStatus(0, kStateErr,
              FormatStatusText({StatusTextKind::kProcessCreationError, error}).c_str());
    return;
  }
  bool ended = false;
  // If the wait is abandoned, or the program was started without waiting, ended stays false: no
  // exit code is read and the step reports SUCC with empty text.
  if (noWait_ == 0) {
    while (!(ended = processes_.Wait(process, kWaitSliceMs)) && !abandon_) {
    }
    // A program that was given up may still use its file.
    if (ended && deleteAfter_) RemoveDataFile();
  }
  std::int32_t state = kStateSucc;
  std::string text;
  // Example: exit code 0 gives SUCC, 3010 gives BOOT, and 3 gives ERR with the exit-code text.
  if (ended && !ignoreExitCode_) ReadProgramOutcome(process, state, text);
  processes_.Close(process);
  SetStatus(100, state, text.c_str());
  commandLine_.clear();
  noWait_ = 0;
  ignoreExitCode_ = false;
}

void CInstallEngine::ReadProgramOutcome(platform::ProcessHandle process, std::int32_t& state,
                                        std::string& text) {
  std::uint32_t number = 0;
  // A signal is checked before the exit code, since a program killed by a signal has no exit code
  // to read.
  if (processes_.EndedBySignal(process, number)) {
    state = kStateErr;
    text = FormatStatusText({StatusTextKind::kProgramSignal, number});
  } else if (!processes_.ExitCode(process, number)) {
    state = kStateErr;
    text = kProgramExitUnknownText;
  } else if (number == 0) {
    state = kStateSucc;
  } else if (number == kInstallerRestartRequired || number == kInstallerRestartInitiated) {
    // With these codes installers (and setup programs that wrap one) say
    // that they are done but a restart must complete the installation.
    state = kStateBoot;
  } else {
    state = kStateErr;
    text = FormatStatusText({StatusTextKind::kProgramExitCode, number});
  }
}

void CInstallEngine::RunPostProcessing() {
  // The observer gets the engine itself and may set the status on its own. A final state at 100%
  // that it set stands as it is; otherwise only its own SUCC or ERR text is kept.
  const bool ok = observer_ == nullptr || observer_->OnPostProcess(filePath_, *this) != 0;
  std::uint32_t percent;
  std::int32_t state;
  std::string text;
  GetStatus(&percent, &state, &text);
  if (percent == 100 && (state == kStateSucc || state == kStateErr)) return;
  if (ok) {
    SetStatus(100, kStateSucc, state == kStateSucc ? text.c_str() : "");
  } else {
    SetStatus(percent, kStateErr, state == kStateErr ? text.c_str() : "");
  }
}
