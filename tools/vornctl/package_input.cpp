#include "tools/vornctl/package_input.h"

#include <cstdio>
#include <fstream>

#include "client/client_session.h"
#include "client/error.h"
#include "client/exit_codes.h"
#include "client/peer_text.h"
#include "tools/vornctl/json_run.h"

namespace vornctl {
namespace {

// "vornctl: TEXT" on standard error, noted for --json; returns code.
int Refuse(int code, const std::string& text) {
  std::fprintf(stderr, "vornctl: %s\n", text.c_str());
  NoteFailure(text);
  return code;
}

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
      return Refuse(kExitUsage, "--container takes FILE::NAME");
    }
    const std::string file = options.container->substr(0, separator);
    package.SetContainerEntry(BaseName(file), options.container->substr(separator + 2));
    package.dataFile = file;
  } else {
    std::ifstream in(options.description, std::ios::binary);
    if (!in) return Refuse(kExitFileError, "cannot open '" + options.description + "'");
    if (const char* error = package.description.ReadFrom(in)) {
      return Refuse(kExitFileError, options.description + ": " + error);
    }
    package.dataFile = options.dataFile;
    // Without its data file the server would install whatever an earlier
    // transfer left under that name, or fail without saying why.
    if (!package.dataFile && package.NeedsDataFile() && !options.dataOnServer) {
      return Refuse(kExitUsage, options.description + " needs its data file '" +
                                    PrintablePeerText(package.description.FileName) +
                                    "': give it after the description, or --data-on-server "
                                    "when the file is already on the server");
    }
  }
  if (package.dataFile) {
    std::ifstream data(*package.dataFile, std::ios::binary | std::ios::ate);
    if (!data) return Refuse(kExitFileError, "cannot open '" + *package.dataFile + "'");
    package.dataBytes = static_cast<std::uint64_t>(data.tellg());
    if (package.dataBytes > CClientSession::kLargestDataBytes) {
      return Refuse(kExitFileError, "'" + *package.dataFile + "' has " +
                                        std::to_string(package.dataBytes) +
                                        " bytes; a server takes at most " +
                                        std::to_string(CClientSession::kLargestDataBytes) +
                                        " (2 GiB), as it refuses block offsets beyond 2147483647");
    }
  }
  if (options.signature) {
    if (!std::ifstream(*options.signature, std::ios::binary)) {
      return Refuse(kExitFileError, "cannot open '" + *options.signature + "'");
    }
    package.signatureFile = options.signature;
  } else if (package.dataFile && std::ifstream(*package.dataFile + ".sig", std::ios::binary)) {
    package.signatureFile = *package.dataFile + ".sig";
  }
  return kExitOk;
}

}  // namespace vornctl
