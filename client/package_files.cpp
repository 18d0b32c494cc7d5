/*
 * Turns the file names a tool was given into a CInstallPackage, checking on the local disk
 * everything that can fail before any server is contacted. A container entry or a description file
 * fills the description first. Then the data file's size is read and checked against the limit,
 * and a signature is taken as given or found beside the data file. The package is reset at the
 * start, and a failure returns with it only partly filled.
 */
#include "client/package_files.h"

#include <fstream>

#include "client/error.h"
#include "client/peer_text.h"

namespace {

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

CPackageLoadFailure Failure(CPackageLoadFailure::Kind kind, std::string text,
                            std::string hint = std::string()) {
  return CPackageLoadFailure{kind, CFailureText{std::move(text), std::move(hint)}};
}

}  // namespace

std::optional<CPackageLoadFailure> LoadInstallPackage(const CPackageFiles& files,
                                                      CInstallPackage& package) {
  package = CInstallPackage{};
  if (files.container) {
    const std::string& text = *files.container;
    const std::size_t separator = text.rfind("::");
    // The split is at the last "::": "dir/box.bin::setup" gives the file "dir/box.bin" and the
    // entry "setup". A separator at the start (no file) or at the very end (no entry) is refused.
    if (separator == std::string::npos || separator == 0 || separator + 2 == text.size()) {
      return Failure(CPackageLoadFailure::kUsage, "--container takes FILE::NAME");
    }
    const std::string file = text.substr(0, separator);
    package.SetContainerEntry(BaseName(file), text.substr(separator + 2));
    package.dataFile = file;
  } else {
    std::ifstream in(files.description, std::ios::binary);
    if (!in) return Failure(CPackageLoadFailure::kFile, "cannot open '" + files.description + "'");
    if (const char* error = package.description.ReadFrom(in)) {
      return Failure(CPackageLoadFailure::kFile, files.description + ": " + error);
    }
    package.dataFile = files.dataFile;
    // Without its data file the server would install whatever an earlier
    // transfer left under that name, or fail without saying why.
    if (!package.dataFile && package.NeedsDataFile() && !files.dataOnServer) {
      return Failure(CPackageLoadFailure::kUsage,
                     files.description + " needs its data file '" +
                         PrintablePeerText(package.description.FileName) +
                         "': give it after the description, or --data-on-server when the file "
                         "is already on the server");
    }
  }
  if (package.dataFile) {
    // Opened at its end, so tellg gives the size without reading the file; a negative position
    // means the size could not be told.
    std::ifstream data(*package.dataFile, std::ios::binary | std::ios::ate);
    if (!data)
      return Failure(CPackageLoadFailure::kFile, "cannot open '" + *package.dataFile + "'");
    const std::streamoff size = data.tellg();
    if (size < 0)
      return Failure(CPackageLoadFailure::kFile, "cannot read '" + *package.dataFile + "'");
    package.dataBytes = static_cast<std::uint64_t>(size);
    try {
      CheckPackageSize(package);
    } catch (const Fernway::CError& error) {
      // A file over the limit fails here, with the hint the server's own refusal text would get.
      return Failure(CPackageLoadFailure::kFile, error.Message(),
                     HintForServerText(error.Message()));
    }
  }
  if (files.signature) {
    if (!std::ifstream(*files.signature, std::ios::binary)) {
      return Failure(CPackageLoadFailure::kFile, "cannot open '" + *files.signature + "'");
    }
    package.signatureFile = files.signature;
  } else if (package.dataFile && std::ifstream(*package.dataFile + ".sig", std::ios::binary)) {
    package.signatureFile = *package.dataFile + ".sig";
  }
  return std::nullopt;
}
