#pragma once
// Drives an installation server through its data channel the way a remote
// installation tool does: identifies the server and its device, selects a
// device, transfers a package in checked blocks, starts the installation,
// follows its progress and reads the error queue after each step. Failures
// throw Fernway::CError; channel failures arrive as Fernway::CSocketError.

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "client/channel.h"
#include "client/error.h"
#include "client/progress_answer.h"
#include "platform/socket.h"
#include "protocol/progress_states.h"

class CPackageDescription;

// What a scan for other servers asks of the server: how long it searches,
// the mode word as given (ALL, ...), the device group (none: every group),
// and the equipment numbers the servers found must have.
struct CScanRequest {
  std::uint32_t timeoutMs = 0;
  std::string mode;
  std::optional<std::string> group;
  std::vector<std::string> equipmentNumbers;
};

class CClientSession : public virtual CChannel {
 public:
  // Progress states as callbacks and results give them (protocol/progress_states.h).
  enum State {
    kTran = static_cast<int>(ProgressState::kTran),
    kRun = static_cast<int>(ProgressState::kRun),
    kInst = static_cast<int>(ProgressState::kInst),
    kErr = static_cast<int>(ProgressState::kErr),
    kSucc = static_cast<int>(ProgressState::kSucc),
    kBoot = static_cast<int>(ProgressState::kBoot),
  };

  // Called with the context given at registration, percent, state and text.
  using ProgressCallback = void (*)(std::uintptr_t context, int percent, int state,
                                    const char* text);

  // The largest data file a server takes: it refuses block offsets beyond
  // 2147483647, and every block of a file this size starts below that.
  static constexpr std::uint64_t kLargestDataBytes = 2147483648ull;

  // The transfer attribute that asks for END with the last byte of a write.
  static constexpr std::uint32_t kSendEndAttribute = 0x3FFF0016;

  CClientSession() = default;

  void SetProgressCallback(ProgressCallback callback, std::uintptr_t context);
  // May be called from any thread (and from a signal handler); the request
  // is looked at between steps and blocks, never inside a blocked call.
  void RequestAbort() { abort_ = true; }
  bool AbortRequested() const { return abort_; }
  // The longest an installation is followed from its start to a final state;
  // past it the follow throws Fernway::CDeadlineError. A server that answers
  // every poll with progress would otherwise be followed for ever, which the
  // answer time-out cannot catch. 0: no limit. The channel's deadline
  // (SetDeadline), when it comes first, ends the follow as well.
  void SetInstallDeadline(std::uint32_t seconds) { installDeadlineSeconds_ = seconds; }
  std::uint32_t InstallDeadline() const { return installDeadlineSeconds_; }
  // The wait between two progress polls (a second unless a test asks for
  // less, so that a server is not flooded with queries).
  void SetPollInterval(std::uint32_t ms) { pollIntervalMs_ = ms; }
  // How many blocks of a transfer, each with its error query, may wait for
  // their answers at once: 0 adapts to the link's round trip and speed, 1
  // sends one block at a time and reads its answer before the next, more
  // keeps that many on the way (at most CTransferWindow::kMostBlocks). The
  // answers are read in order either way; after a refused block nothing
  // more is sent, the answers still owed are read, and the refusal is
  // thrown as Fernway::CBlockRefusedError with the block's offset. Unless
  // the window is 1, a data block refused for its checksum has the package
  // (description and data) sent again, once, when the data stream can be
  // read again from where it started.
  void SetTransferWindow(std::uint32_t blocks) { transferWindow_ = blocks; }
  std::uint32_t TransferWindow() const { return transferWindow_; }

  // Asks the identity queries. A peer that does not answer in time is not a
  // server of this kind: Identify then returns with IsIdentified() false.
  void Identify();
  bool IsIdentified() const { return identified_; }
  bool IsIdentityRead() const { return identityRead_; }

  // Each throws "This is not a M&K device" unless Identify succeeded (Model
  // needs only the "*IDN?" answer).
  int ProtocolVersion() const;
  int DescriptionVersion() const;
  std::string DeviceVersion() const;
  std::string MaterialNumber() const;
  std::string SerialText() const;
  std::string IdnSerialText() const;
  std::string SerialNumber() const;
  std::string Model() const;
  std::string MacAddress() const;
  std::string VornId() const;
  std::string Host() const;
  bool IsVornCapable() const { return ProtocolVersion() >= 200; }
  platform::Endpoint PeerAddress() const;

  // The "*IDN?" answer of the selected device, as it came.
  std::string ReadIdentification();
  // Empties the error queue; nothing is answered.
  void ClearErrors();
  // Reads one error entry; anything but the empty-queue answer is thrown.
  void CheckError();
  // The next entry of the error queue, as it came ("0,..." when empty).
  std::string NextError();
  // The texts of Select, StartInstallation, ScanServers and RequestRelay
  // travel quoted (client/wire_parameter.h); one that cannot is thrown as
  // Fernway::CError before anything is sent.
  void Select(const std::string& device);
  std::string SelectedDevice();
  std::string Catalog();
  void Reboot();
  // Starts the installation of what was transferred; request names an
  // entry of a container ("FILE::ENTRY"), empty for the package itself.
  void StartInstallation(const std::string& request);
  // One progress query, its answer read (throws as ParseProgressAnswer
  // does); nothing is reported to the progress callback.
  CProgressAnswer ReadProgress();
  // ReadProgress, reported to the progress callback; its state.
  int PollProgress();
  // Polls the progress once a second until its state is final (SUCC, BOOT
  // or ERR) and returns that state; kErr when an abort is requested.
  int FollowProgress();

  // The device group the server answers discovery for, without its quotes.
  std::string DeviceGroup();
  // Asks the server to search for other servers (in a session with a device
  // selected) and reads the error queue, which throws what the server
  // refused. The VORN ids of the servers found, without their quotes.
  std::vector<std::string> ScanServers(const CScanRequest& request);
  // Asks the server to relay this session to the server with the VORN id
  // target, for origin (who the session is for). The server's answer as it
  // came: "0" and the line end when the session now reaches the target;
  // otherwise why not ("2": not found by the last scan, "2250": no relay,
  // code,"text": the target could not be reached).
  std::string RequestRelay(const std::string& origin, const std::string& target);

  // Transfers description and data, installs, and follows the installation
  // to its end. True unless it ended in ERR.
  bool Install(const CPackageDescription& description, std::istream& data, std::uint32_t dataSize);
  // The transfer of Install without the installation.
  bool TransferOnly(const CPackageDescription& description, std::istream& data,
                    std::uint32_t dataSize);
  // Install with the data read from a file (none: no data file).
  bool InstallFile(const CPackageDescription& description,
                   const std::optional<std::string>& dataPath);

 private:
  enum class TransferKind { kDescription, kData };

  void Report(int percent, int state, const char* text) const;
  // The verdict of a "SYST:ERR?" answer: anything but an empty queue throws.
  static void ThrowUnlessNoError(const std::string& answer);
  void RequireIdentified() const;
  static void RefuseOversizedData(std::uint32_t dataSize);
  // Install's steps up to the end of the transfer.
  void Transfer(const CPackageDescription& description, std::istream& data, std::uint32_t dataSize);
  // Opens the transfer unless it is open already, sends the blocks and
  // closes it; a refused block is thrown as Fernway::CBlockRefusedError.
  void TransferBlocks(TransferKind kind, std::istream& in, std::uint32_t blockSize,
                      std::uint32_t total, bool opened);
  // One pass over the blocks of an open transfer: the refusal that stopped
  // it, if any, once every answer still owed has been read.
  std::optional<Fernway::CBlockRefusedError> SendBlocks(TransferKind kind, std::istream& in,
                                                        std::uint32_t blockSize,
                                                        std::uint32_t total);
  // Opens a transfer again after a refused block.
  void ReopenTransfer(const std::string& open);
  int FollowInstallation(const CPackageDescription& description);
  // The frame of Install and TransferOnly: the checks, a time-out of at
  // least 5 s while steps run, the error queue cleared first.
  template <typename Steps>
  auto RunTransfer(std::uint32_t dataSize, Steps steps);
  // Waits about ms, but returns early when an abort is requested.
  void Wait(std::uint32_t ms) const;

  ProgressCallback callback_ = nullptr;
  std::uintptr_t context_ = 0;
  std::atomic<bool> abort_{false};
  std::uint32_t installDeadlineSeconds_ = 0;
  std::uint32_t pollIntervalMs_ = 1000;
  std::uint32_t transferWindow_ = 0;
  bool identified_ = false;
  bool identityRead_ = false;
  int protocolVersion_ = 0;
  int descriptionVersion_ = 0;
  std::string identification_;
  std::string productId_;
  std::string mac_;
  std::string vornId_;
  std::string host_;
};
