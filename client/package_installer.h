#pragma once
// The one road of an installation, as every tool takes it: select the
// device, send the signature when there is one, transfer the package,
// install it (or only deliver it, for a package the service does not
// install), follow the progress to its end within a deadline, and tell how
// it ended. vornctl install, vornctl rollout and the web console all call
// InstallPackage; none of them drives the session's steps itself.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "client/client_session.h"
#include "client/install_outcome.h"
#include "install/package_description.h"

// The package as it will be sent: a description, or for an entry of a
// container a description that only carries the container's file name.
struct CInstallPackage {
  CPackageDescription description;
  std::optional<std::string> dataFile;
  std::string containerRequest;  // "FILE::ENTRY"; empty for a plain package
  std::uint64_t dataBytes = 0;
  // Sent before the package as "<data file name>.sig".
  std::optional<std::string> signatureFile;

  // Makes this the entry `entry` of the container sent as containerFile
  // (its file name on the server): a description that carries only that
  // name, and the request that names the entry.
  void SetContainerEntry(const std::string& containerFile, const std::string& entry);

  // A package the service does not install (data, or nothing to run) is
  // transferred and delivered; the install command is never sent for it.
  bool IsDeliveredOnly() const;
  // Whether the description names a file that has to come with it: a
  // package of nothing to run, or a program given only by its command
  // line, needs none.
  bool NeedsDataFile() const;
};

// The largest signature file sent: a DER ECDSA signature has a few dozen bytes.
inline constexpr std::uint32_t kLargestSignatureBytes = 4096;

struct CInstallProgress {
  // Two labelled phases, each with its own percentage, so that a bar
  // never runs backwards from a full transfer to the start of the
  // installation.
  enum Phase { kSending, kInstalling };
  Phase phase = kSending;
  int percent = 0;  // never lower than the phase's percent before
  int state = CClientSession::kTran;
  std::string text;  // the server's text, as it came
};

using InstallProgressCallback = std::function<void(const CInstallProgress&)>;

struct CInstallRequest {
  std::string device;
  // From the start of InstallPackage to the final state, the transfer
  // included (0: no limit).
  std::uint32_t installDeadlineSeconds = 3600;
  // Blocks in flight during the transfer (0: adapted to the link).
  std::uint32_t window = 0;
  // A result that needs a reboot reboots the computer at once.
  bool rebootWhenRequired = false;
  // Install (client/install_door.h) only: how long the connection may take
  // to be made (0: as long as an answer), and how long the server may take
  // to answer once it is.
  std::uint32_t connectTimeoutMs = 0;
  std::uint32_t answerTimeoutMs = 30000;
};

// The largest data file sent. The wire's block offsets are 32-bit numbers
// and a server refuses those beyond 2147483647, so every block of a file
// this size starts where a server still takes it.
inline constexpr std::uint64_t kLargestPackageData = CClientSession::kLargestDataBytes;

// Throws Fernway::CError ("'FILE' has N bytes; a server takes at most ...")
// for data beyond kLargestPackageData; HintForServerText knows the text.
// The one check of the limit: the loader and the installation road call it
// before anything is sent.
void CheckPackageSize(const CInstallPackage& package);

// Sends the package's signature file, when it has one, under the name the
// server looks for. Throws as the session does.
void SendPackageSignature(CClientSession& session, const CInstallPackage& package);

// Runs the whole road on a connected session; never throws for what a
// server or the network does. `where` names the server (HOST:PORT) in
// texts. RequestAbort on the session from another thread ends it as
// kAborted between two blocks or polls.
CInstallOutcome InstallPackage(CClientSession& session, const std::string& where,
                               const CInstallPackage& package, const CInstallRequest& request,
                               const InstallProgressCallback& progress);
