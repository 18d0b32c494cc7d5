#pragma once
// The packages staged in the console's directory. Uploads stream into a
// file of their own under incoming/ and move into packages/<id>/ when
// complete; every file name is one the console makes (the uploaded file's
// own name is kept only as a text: for the page, and as the data file's
// name on the server). A package's files take one upload at a time.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "client/package_installer.h"
#include "tools/console/outcome.h"

namespace vornctl::console {

using Package = CInstallPackage;

enum class PackageKind { kDescription, kContainer, kProgram };

struct UploadRequest {
  PackageKind kind = PackageKind::kProgram;
  std::string fileName;     // the uploaded file's name (program, container)
  std::string type;         // program: "exe", "msi" or "data"; empty: the name's ending
                            // tells it, or the upload is refused
  std::string commandLine;  // program
  std::string entry;        // container: the entry to install
};

// What an upload's bytes pass through, in order, as they go into its file:
// the package's digest is taken while they arrive, so that the close need
// not read a large file once more.
using UploadTap = std::function<void(const char* data, std::size_t size)>;

struct StoredPackage {
  std::string id;
  PackageKind kind = PackageKind::kProgram;
  std::string fileName;
  std::string entry;
  std::int64_t created = 0;
  std::uint64_t dataBytes = 0;
  bool hasData = false;
  // A signature file, sent as "<data file name>.sig" before the package.
  bool hasSignature = false;
  // SHA-256 over what the package installs (its files and the choices made
  // at upload): the same bytes uploaded again are this same package.
  std::string digest;
  CPackageDescription description;
  bool NeedsData() const;
};

// A package as an installation takes it: what is sent, and the stored
// entry it was made from.
struct LoadedPackage {
  StoredPackage entry;
  Package package;
};

class PackageStore {
 public:
  // Reads what an earlier run staged; removes unfinished uploads, and
  // packages whose files no longer match their digest (Dropped()).
  explicit PackageStore(std::string directory);

  // What the start dropped: "<file name> (<id>)" each.
  const std::vector<std::string>& Dropped() const { return dropped_; }

  // Checks the request (refused when bad) and reserves a new package id
  // with the file its upload streams into. With `tap`, a program's or
  // container's bytes are to be handed to it as they are written (it stays
  // empty for a description).
  Result<> BeginUpload(const UploadRequest& request, std::string& id, std::string& file,
                       UploadTap* tap = nullptr);
  // Takes the finished upload in (refused: the upload is dropped). A
  // package already stored with the same bytes is answered instead, and the
  // new upload is dropped.
  Result<StoredPackage> FinishUpload(const std::string& id, const UploadRequest& request);
  // Forgets an upload whose body never arrived whole.
  void AbandonUpload(const std::string& id);
  // Uploads begun and neither finished nor abandoned (tests).
  std::size_t UploadsUnderWay() const;
  // The data file of a description's package: its upload file. Each upload
  // gets a file of its own, and a package takes one upload of its data or
  // signature at a time: until it is finished or abandoned, another is a
  // conflict. Not found without the package; refused for a package that
  // takes none. `tap` as for BeginUpload.
  Result<> BeginData(const std::string& id, std::string& file, UploadTap* tap = nullptr);
  Result<StoredPackage> FinishData(const std::string& id);
  // The package's signature file, likewise (one uploaded again replaces
  // it); a description's package or a container's only.
  Result<> BeginSignature(const std::string& id, std::string& file);
  Result<StoredPackage> FinishSignature(const std::string& id);
  // Forgets the upload into `file` of a package's data or signature whose
  // body never arrived whole.
  void AbandonPart(const std::string& id, const std::string& file);

  std::vector<StoredPackage> List() const;
  std::optional<StoredPackage> Find(const std::string& id) const;
  Result<> Remove(const std::string& id);
  // What an installation sends, with the package's entry as it was then,
  // both read under one lock. Not found when the package is gone; a
  // conflict while its data file is missing; refused when it is too large
  // to send.
  Result<LoadedPackage> Load(const std::string& id) const;

 private:
  struct RunningDigest;
  std::string PackageDir(const std::string& id) const;
  std::string IncomingPath(const std::string& id, const std::string& part) const;
  // Reserves the package's one upload of a part, into a file of its own.
  Result<> BeginPart(const std::string& id, const char* part, std::string& file);
  // Moves the finished upload of one of the package's files into its folder
  // under `name` and ends its reservation; on any failure the partial file
  // goes. Called with mutex_ held; answers the package's entry.
  Result<StoredPackage*> AdoptPart(const std::string& id, const char* name, const char* what,
                                   bool mayBeEmpty);
  bool WriteMeta(const StoredPackage& stored) const;
  // The complete package other than `id` with the same digest; mutex_ held.
  const StoredPackage* SameAs(const StoredPackage& stored) const;
  // SHA-256 over what the package installs, from its folder.
  std::string Digest(const StoredPackage& stored) const;
  // What that digest covers, in order: texts, then files.
  void DigestInputs(const StoredPackage& stored, std::vector<std::string>& texts,
                    std::vector<std::string>& files) const;
  // A digest begun over everything that comes before the package's data
  // file, which the returned tap then takes as it is written; kept under
  // `file`, the upload's own. mutex_ held.
  UploadTap StartDigest(const StoredPackage& upcoming, const std::string& file);
  // The digest begun under `file`, which is forgotten; null when none.
  // mutex_ held.
  std::shared_ptr<RunningDigest> TakeDigest(const std::string& file);
  // The digest of a package whose data file arrived through `running`,
  // taken from the folder where it does not cover exactly what the
  // package now holds.
  std::string DigestAfterUpload(const StoredPackage& stored,
                                const std::shared_ptr<RunningDigest>& running) const;
  // A package just completed (data or signature added): the one already
  // stored with the same digest, its own folder then gone; else the
  // package itself, its metadata written. mutex_ held.
  StoredPackage Adopt(StoredPackage& package);

  std::string directory_;
  mutable std::mutex mutex_;
  std::map<std::string, StoredPackage> packages_;
  std::map<std::string, UploadRequest> pending_;
  // Package id -> the file its one upload of a part streams into.
  std::map<std::string, std::string> partUploads_;
  // Upload file -> the digest its bytes go into.
  std::map<std::string, std::shared_ptr<RunningDigest>> running_;
  std::vector<std::string> dropped_;
};

const char* KindName(PackageKind kind);
bool ParseKind(const std::string& text, PackageKind& kind);
// The description's fields, named as the package tool shows them.
nlohmann::json DescriptionFields(const CPackageDescription& description);
nlohmann::json PackageJson(const StoredPackage& stored);
// A file name a package may carry to the server: a base name of printable
// characters, none that a Windows file name refuses.
bool IsPlainFileName(const std::string& name);

}  // namespace vornctl::console
