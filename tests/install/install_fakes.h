/*
 * Scripted fakes for process start, system reboot and the installer API. Public fields set by a
 * test choose each call's result, and public vectors record what the code under test asked for.
 * CFakeProcesses is shared with a worker thread, so its flags are atomic and its vectors are
 * guarded by a mutex. CFakeInstaller models handles as numbers in a map of string rows: OpenView
 * fills a view, Fetch moves rows one at a time into record handles, the Record and Summary calls
 * read them through a buffer-size protocol, and CloseHandle removes them, so OpenHandles counts
 * handles still open.
 */
#pragma once
// Scripted stand-ins for the platform services of an installation.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/installer.h"
#include "platform/process.h"
#include "platform/shutdown.h"

namespace vorn_test {

// Programs that never run: each start is recorded, and the "program" ends
// when the test says so.
class CFakeProcesses : public platform::IProcessApi {
 public:
  // onStart runs before the lock, so a callback may block without holding the mutex. The start is
  // recorded even when startError fails it. On success the handle is the number of starts so far,
  // so successive starts get distinct nonzero handles.
  std::uint32_t Start(const std::string& commandLine, const std::string& workingDirectory,
                      platform::ProcessHandle& process) override {
    if (onStart) onStart(commandLine);
    std::lock_guard<std::mutex> guard(mutex);
    started.push_back({commandLine, workingDirectory});
    if (startError != 0) return startError;
    process = reinterpret_cast<platform::ProcessHandle>(started.size());
    return 0;
  }
  // Handle and time-out are ignored: Wait marks that it was called and reports the program ended
  // only while ends is true, so a test keeps a program running by clearing ends.
  bool Wait(platform::ProcessHandle, std::uint32_t) override {
    waited = true;
    return ends.load();
  }
  bool ExitCode(platform::ProcessHandle, std::uint32_t& code) override {
    if (!exitCodeKnown) return false;
    // A signal takes precedence: signal 9 is reported as exit code 137, so only EndedBySignal
    // tells the engine a signal ended the program.
    code = signal != 0 ? 128 + signal : exitCode.load();
    return true;
  }
  bool EndedBySignal(platform::ProcessHandle, std::uint32_t& number) override {
    if (signal == 0) return false;
    number = signal;
    return true;
  }
  // Closes are counted atomically because the engine may close a handle on its worker or while
  // being destroyed.
  void Close(platform::ProcessHandle) override { ++closed; }
  void MakeExecutable(const std::string& path) override {
    std::lock_guard<std::mutex> guard(mutex);
    madeExecutable.push_back(path);
  }

  // mutex guards started and madeExecutable, which the worker appends to while the test thread may
  // read them.
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> started;  // command line, directory
  std::vector<std::string> madeExecutable;
  std::uint32_t startError = 0;
  // Called on the worker as the program would start.
  std::function<void(const std::string& commandLine)> onStart;
  // The test flips ends while the worker is inside Wait, so it is atomic.
  std::atomic<bool> ends{true};
  // How the program ends: its exit code, or a signal when that is not 0.
  std::atomic<std::uint32_t> exitCode{0};
  std::atomic<std::uint32_t> signal{0};
  std::atomic<bool> exitCodeKnown{true};
  std::atomic<bool> waited{false};
  std::atomic<int> closed{0};
};

class CFakeShutdown : public platform::ISystemShutdown {
 public:
  // Every command is recorded, even an empty one, but only a nonempty command reports success, so
  // an unset reboot command fails.
  bool Reboot(const std::string& command) override {
    std::lock_guard<std::mutex> guard(mutex_);
    commands_.push_back(command);
    return !command.empty();
  }
  // Commands returns a copy taken under the lock, so the caller can read it while reboots go on.
  std::vector<std::string> Commands() {
    std::lock_guard<std::mutex> guard(mutex_);
    return commands_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> commands_;
};

// Windows Installer as a script: one product database, one patch, the
// messages that an installation sends to the UI handler and its result.
class CFakeInstaller : public platform::IInstallerApi {
 public:
  struct Message {
    std::uint32_t type;
    std::string text;
  };

  bool IsAvailable() override { return available; }
  void SetInternalUI(std::uint32_t level) override { uiLevel = level; }
  // The handler, filter and context are kept so Run can call the handler back with the caller's
  // context.
  void SetExternalUI(platform::InstallerUiHandler h, std::uint32_t f, void* c) override {
    handler = h;
    filter = f;
    context = c;
  }
  // The path is recorded, with " (patch)" for patch files, before openResult can fail the call; on
  // success the database handle has no rows.
  std::uint32_t OpenDatabase(const std::string& path, bool patchFile,
                             platform::MsiHandle& database) override {
    opened.push_back(path + (patchFile ? " (patch)" : ""));
    if (openResult != 0) return openResult;
    database = NewHandle({});
    return 0;
  }
  // Rows are chosen by the query text: ProductCode gives one row holding productCode,
  // InstallUISequence gives one row per uiSequence pair in order, and any other query gets an
  // empty view. A cleared readable flag fails with 1627 before a handle is made.
  std::uint32_t OpenView(platform::MsiHandle, const std::string& query,
                         platform::MsiHandle& view) override {
    std::vector<std::vector<std::string>> rows;
    if (query.find("ProductCode") != std::string::npos) {
      if (!productCodeReadable) return 1627;
      rows.push_back({productCode});
    } else if (query.find("InstallUISequence") != std::string::npos) {
      if (!uiSequenceReadable) return 1627;
      for (const auto& [sequence, action] : uiSequence) rows.push_back({sequence, action});
    }
    view = NewHandle(rows);
    return 0;
  }
  std::uint32_t ExecuteView(platform::MsiHandle) override { return 0; }
  // Each Fetch moves the first remaining row into a new one-row record handle, so rows come in
  // query order and kMsiNoMoreItems follows the last; every record holds a handle until it is
  // closed.
  std::uint32_t Fetch(platform::MsiHandle view, platform::MsiHandle& record) override {
    auto& rows = handles_[view];
    if (rows.empty()) return platform::kMsiNoMoreItems;
    record = NewHandle({rows.front()});
    rows.erase(rows.begin());
    return 0;
  }
  // Fields are 1-based, so field 1 reads index 0. An empty value reads as kMsiNullInteger; at
  // throws for a field that is not there.
  int RecordInteger(platform::MsiHandle record, std::uint32_t field) override {
    const std::string& value = handles_[record].at(0).at(field - 1);
    return value.empty() ? platform::kMsiNullInteger : std::stoi(value);
  }
  std::uint32_t RecordString(platform::MsiHandle record, std::uint32_t field, char* buffer,
                             std::uint32_t& size) override {
    return Deliver(handles_[record].at(0).at(field - 1), buffer, size);
  }
  std::uint32_t SummaryInformation(platform::MsiHandle, platform::MsiHandle& summary) override {
    summary = NewHandle({});
    return 0;
  }
  std::uint32_t SummaryString(platform::MsiHandle, std::uint32_t property, char* buffer,
                              std::uint32_t& size) override {
    // Property 9 answers patchRevision; every other property answers patchTargets.
    return Deliver(property == 9 ? patchRevision : patchTargets, buffer, size);
  }
  std::uint32_t PatchInfo(const std::string& patchCode, const std::string& productCode,
                          const std::string& property, char* buffer, std::uint32_t& size) override {
    // Each query is recorded as "patch|product|property" and takes the next patchStates answer
    // whatever the property asked; an empty answer or an exhausted queue fails with 1608.
    patchQueries.push_back(patchCode + "|" + productCode + "|" + property);
    std::string state;
    if (!patchStates.empty()) {
      state = patchStates.front();
      patchStates.pop_front();
    }
    if (state.empty()) return 1608;  // ERROR_UNKNOWN_PROPERTY
    return Deliver(state, buffer, size);
  }
  int QueryProductState(const std::string& code) override {
    queriedProduct = code;
    return productState;
  }
  // onInstall runs first, then the call is recorded as "install <path> <command line>" and Run
  // replays the scripted messages.
  std::uint32_t InstallProduct(const std::string& path, const std::string& commandLine) override {
    if (onInstall) onInstall(path);
    calls.push_back("install " + path + " " + commandLine);
    return Run();
  }
  std::uint32_t ApplyPatch(const std::string& path, const std::string& commandLine) override {
    calls.push_back("patch " + path + " " + commandLine);
    return Run();
  }
  // Erasing the rows is what makes OpenHandles drop; closing an unknown handle changes nothing.
  void CloseHandle(platform::MsiHandle handle) override { handles_.erase(handle); }

  std::size_t OpenHandles() const { return handles_.size(); }

  // Script
  bool available = true;
  std::uint32_t openResult = 0;
  bool productCodeReadable = true;
  bool uiSequenceReadable = true;
  std::string productCode = "{11111111-2222-3333-4444-555555555555}";
  int productState = -1;
  std::vector<std::pair<std::string, std::string>> uiSequence;
  std::string patchRevision = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}{older}";
  std::string patchTargets = "{P1};{P2}";
  std::deque<std::string> patchStates;  // answers to "State" in turn; "" fails
  std::vector<Message> messages;        // sent to the UI handler during the call
  std::vector<int> answers;             // what the handler returned to them
  std::uint32_t result = 0;
  // Called on the worker as the installer is handed the package.
  std::function<void(const std::string& path)> onInstall;

  // Record
  std::vector<std::string> opened;
  std::vector<std::string> calls;
  std::vector<std::string> patchQueries;
  std::string queriedProduct;
  std::uint32_t uiLevel = 0;
  std::uint32_t filter = 0;
  platform::InstallerUiHandler handler = nullptr;
  void* context = nullptr;

 private:
  // The scripted messages go to the stored handler in order, and each return value is appended to
  // answers. SetExternalUI must have set the handler before an install or patch call with
  // messages.
  std::uint32_t Run() {
    for (const Message& message : messages) {
      answers.push_back(handler(context, message.type, message.text.c_str()));
    }
    return result;
  }
  // Handles count up from 1 and are never reused by one fake, so a closed handle can never stand
  // for a newer one.
  platform::MsiHandle NewHandle(std::vector<std::vector<std::string>> rows) {
    handles_[++next_] = std::move(rows);
    return next_;
  }
  // size comes in as the buffer's capacity including the terminator: a value of n characters needs
  // at least n+1. For "{P1};{P2}" (9 characters), size 9 returns kMsiMoreData and leaves size 9,
  // so the caller retries with 10; size 10 copies 10 bytes and sets size to 9.
  static std::uint32_t Deliver(const std::string& value, char* buffer, std::uint32_t& size) {
    if (size <= value.size()) {
      size = static_cast<std::uint32_t>(value.size());
      return platform::kMsiMoreData;
    }
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    size = static_cast<std::uint32_t>(value.size());
    return 0;
  }

  // Views hold any number of rows, records exactly one, and databases and summaries none.
  std::map<platform::MsiHandle, std::vector<std::vector<std::string>>> handles_;
  platform::MsiHandle next_ = 0;
};

}  // namespace vorn_test
