#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/change_count_cache.h"
#include "install/package_signature.h"

class CLastError;
class CPathPolicy;

namespace platform {
class IRegistry;
}

// Private copies of checked packages start with this; the rest of the name
// is unpredictable and the package's extension follows, so that the
// installer still knows the file's kind.
inline constexpr const char* kVerifiedCopyPrefix = "~vorn-verified-";

// While "TrustedPackageKeys" is set, nothing runs unless a trusted key
// signed it, and what runs is the copy that was checked.
class CSignatureGate {
 public:
  CSignatureGate(platform::IRegistry& registry, CPathPolicy& paths, CLastError& errors);
  CSignatureGate(const CSignatureGate&) = delete;
  CSignatureGate& operator=(const CSignatureGate&) = delete;

  // Refuses (with the error set) unless "<name>.sig" holds a trusted key's
  // signature over record followed by the file at dataPath (the one that
  // name resolved to). The file is copied as it is checked into a private
  // file beside it, whose path verifiedCopy gets (empty when nothing is
  // checked): run that, never the name.
  std::uint32_t Check(const std::string& record, const std::string& name,
                      const std::optional<std::string>& dataPath, std::string& verifiedCopy);

  // Removes the private copy at path, if any, and forgets it.
  static void RemoveVerifiedCopy(std::string& path);

 private:
  struct KeySet {
    // The key file; nullopt: packages are not checked.
    std::optional<std::string> path;
    std::vector<TrustedKey> keys;
  };
  // The trusted keys, read again when the configuration changed; nullptr
  // when packages are not checked.
  const std::vector<TrustedKey>* TrustedKeys();

  platform::IRegistry& registry_;
  CPathPolicy& paths_;
  CLastError& errors_;
  CChangeCountCache<KeySet> keys_;
};
