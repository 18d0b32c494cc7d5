/*
 * Checks a package's data file against a detached signature file using trusted keys named in the
 * registry, and hands back a private verified copy that the caller then uses. The key set is
 * cached through keys_ and rebuilt by the lambda in TrustedKeys. Each failure records its reason
 * through CLastError::Fail and returns a result code, and only a full success leaves a copy path
 * that RemoveVerifiedCopy must later delete.
 */
#include "install/signature_gate.h"

#include "base/log.h"
#include "install/install_results.h"
#include "install/last_error.h"
#include "install/package_container.h"
#include "install/path_policy.h"
#include "platform/file_system.h"

CSignatureGate::CSignatureGate(platform::IRegistry& registry, CPathPolicy& paths,
                               CLastError& errors)
    : registry_(registry), paths_(paths), errors_(errors) {}

const std::vector<TrustedKey>* CSignatureGate::TrustedKeys() {
  const KeySet& set = keys_.Get(registry_, [this](KeySet& fresh) {
    std::string error;
    // ReadTrustedKeysPath leaves path unset when no keys are configured, which turns checking off.
    fresh.path = ReadTrustedKeysPath(registry_, error);
    if (!error.empty()) {
      // A value the service would not start over refuses every package.
      fresh.path = std::string();
      WriteDebugLine(("\"" + std::string(kTrustedPackageKeysValue) + "\" " + error).c_str());
    } else if (fresh.path && !LoadTrustedKeys(*fresh.path, fresh.keys, error)) {
      // A failed load keeps the path set but empties the keys, so checking stays on and no signer
      // can match.
      fresh.keys.clear();
      WriteDebugLine(("The trusted package keys in " + *fresh.path + " " + error).c_str());
    }
    // The refresh reports success even on these errors, since each error state is itself stored in
    // fresh.
    return true;
  });
  // A null result means checking is off; any set path, even an empty one, means every package is
  // checked.
  return set.path ? &set.keys : nullptr;
}

std::uint32_t CSignatureGate::Check(const std::string& record, const std::string& name,
                                    const std::optional<std::string>& dataPath,
                                    std::string& verifiedCopy) {
  using namespace install_result;
  // Cleared first, so every early return leaves the caller without a copy path.
  verifiedCopy.clear();
  const std::vector<TrustedKey>* keys = TrustedKeys();
  // With checking off, the result is 0 and the caller keeps using the original data file.
  if (keys == nullptr) return 0;
  const std::optional<std::string> signaturePath =
      name.empty() ? std::nullopt : paths_.PackageFilePath(name + kSignatureSuffix);
  const std::optional<std::string> signature =
      signaturePath ? ReadSignatureFile(*signaturePath) : std::nullopt;
  if (!signature || !dataPath) {
    // A missing signature and a missing data path are reported differently but both return
    // kAccessDenied.
    errors_.Fail(signature ? kNotSignedByTrustedKey : kSignatureMissing);
    return kAccessDenied;
  }
  // The bytes are checked as they are copied into a file that no name a
  // peer sends can reach, and that copy is what runs: a file renamed over
  // the package's name meanwhile is never used.
  platform::CPrivateFile copy;
  // The copy goes beside the data file, with a fixed prefix and the data file's extension.
  if (!copy.Create(DirectoryOf(*dataPath), kVerifiedCopyPrefix, ExtensionOf(*dataPath))) {
    WriteDebugLine(("Could not create a copy of '" + *dataPath + "': " + copy.ErrorText()).c_str());
    errors_.Fail(kCannotWritePayload);
    return kWriteFault;
  }
  bool written = true;
  platform::Sha256Digest digest;
  const bool read = DigestPackage(record, *dataPath, digest, [&](const char* bytes, std::size_t n) {
    // written holds the latest write result and hands it back to DigestPackage.
    return written = copy.Write(bytes, n);
  });
  // Close is evaluated first so it always runs, and a failing close counts as a failed write.
  written = copy.Close() && written;
  // A write failure is reported ahead of a read or signature failure, and the partial copy is
  // deleted.
  if (!written) {
    WriteDebugLine(("Could not write '" + copy.Path() + "': " + copy.ErrorText()).c_str());
    platform::RemoveFile(copy.Path());
    errors_.Fail(kCannotWritePayload);
    return kWriteFault;
  }
  if (!read || FindSigner(*keys, digest, *signature) == nullptr) {
    platform::RemoveFile(copy.Path());
    errors_.Fail(kNotSignedByTrustedKey);
    return kAccessDenied;
  }
  // The path is handed out only after the digest matched a trusted signer.
  verifiedCopy = copy.Path();
  return 0;
}

void CSignatureGate::RemoveVerifiedCopy(std::string& path) {
  // The path is cleared after removal, so a second call does nothing.
  if (!path.empty()) platform::RemoveFile(path);
  path.clear();
}
