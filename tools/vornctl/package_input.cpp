#include "tools/vornctl/package_input.h"

#include <cstdio>
#include <fstream>

#include "client/client_session.h"
#include "client/error.h"
#include "client/exit_codes.h"
#include "client/peer_text.h"

namespace vornctl {
namespace {

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int LoadPackage(const InstallOptions& options, Package& package) {
  if (options.container) {
    const std::size_t separator = options.container->rfind("::");
    if (separator == std::string::npos || separator == 0 ||
        separator + 2 == options.container->size()) {
      std::fprintf(stderr, "vornctl: --container takes FILE::NAME\n");
      return kExitUsage;
    }
    const std::string file = options.container->substr(0, separator);
    package.SetContainerEntry(BaseName(file), options.container->substr(separator + 2));
    package.dataFile = file;
  } else {
    std::ifstream in(options.description, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "vornctl: cannot open '%s'\n", options.description.c_str());
      return kExitFileError;
    }
    if (const char* error = package.description.ReadFrom(in)) {
      std::fprintf(stderr, "vornctl: %s: %s\n", options.description.c_str(), error);
      return kExitFileError;
    }
    package.dataFile = options.dataFile;
    // Without its data file the server would install whatever an earlier
    // transfer left under that name, or fail without saying why.
    if (!package.dataFile && package.NeedsDataFile() && !options.dataOnServer) {
      std::fprintf(stderr,
                   "vornctl: %s needs its data file '%s': give it after the description, or "
                   "--data-on-server when the file is already on the server\n",
                   options.description.c_str(),
                   PrintablePeerText(package.description.FileName).c_str());
      return kExitUsage;
    }
  }
  if (package.dataFile) {
    std::ifstream data(*package.dataFile, std::ios::binary | std::ios::ate);
    if (!data) {
      std::fprintf(stderr, "vornctl: cannot open '%s'\n", package.dataFile->c_str());
      return kExitFileError;
    }
    package.dataBytes = static_cast<std::uint64_t>(data.tellg());
    if (package.dataBytes > CClientSession::kLargestDataBytes) {
      std::fprintf(stderr,
                   "vornctl: '%s' has %llu bytes; a server takes at most %llu (2 GiB), as it "
                   "refuses block offsets beyond 2147483647\n",
                   package.dataFile->c_str(), static_cast<unsigned long long>(package.dataBytes),
                   static_cast<unsigned long long>(CClientSession::kLargestDataBytes));
      return kExitFileError;
    }
  }
  if (options.signature) {
    if (!std::ifstream(*options.signature, std::ios::binary)) {
      std::fprintf(stderr, "vornctl: cannot open '%s'\n", options.signature->c_str());
      return kExitFileError;
    }
    package.signatureFile = options.signature;
  } else if (package.dataFile && std::ifstream(*package.dataFile + ".sig", std::ios::binary)) {
    package.signatureFile = *package.dataFile + ".sig";
  }
  return kExitOk;
}

}  // namespace vornctl
