#include "tools/console/package_store.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "base/text.h"
#include "client/package_files.h"
#include "install/package_types.h"
#include "platform/file_system.h"
#include "platform/signature.h"
#include "protocol/text_format.h"
#include "tools/console/fleet.h"
#include "tools/console/json_number.h"
#include "tools/console/security.h"

namespace vornctl::console {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDescriptionFile = "description.mki";
constexpr const char* kDataFile = "data";
constexpr const char* kMetaFile = "package.json";
constexpr const char* kSignatureFile = "signature";
// The endings of the upload files of the two parts that may follow a
// description.
constexpr const char* kDataPart = ".data.part";
constexpr const char* kSignaturePart = ".sig.part";
// The types a person may give a single file uploaded as a program.
constexpr const char* kProgramTypes[] = {"exe", "msi", "data"};

bool IsProgramType(const std::string& word) {
  for (const char* type : kProgramTypes) {
    if (word == type) return true;
  }
  return false;
}

bool IsPackageId(const std::string& id) {
  if (id.size() != 17 || id[0] != 'p') return false;
  return id.find_first_not_of("0123456789abcdef", 1) == std::string::npos;
}

std::uint64_t SizeOf(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

// Adds the file's bytes and a zero byte; false when it cannot be read.
bool HashFile(platform::CSha256& hash, const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::vector<char> buffer(256 * 1024);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    hash.Update(buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  hash.Update("", 1);
  return true;
}

void HashTexts(platform::CSha256& hash, const std::vector<std::string>& texts) {
  for (const std::string& text : texts) hash.Update(text.c_str(), text.size() + 1);
}

// Hex; empty when the library failed.
std::string Hex(platform::CSha256& hash) {
  platform::Sha256Digest digest{};
  if (!hash.Finish(digest)) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : digest) text += {kHex[byte >> 4], kHex[byte & 0xF]};
  return text;
}

// Hex SHA-256 over the texts (each ended by a zero byte) and the files'
// bytes; empty when a file cannot be read, so that nothing matches it.
std::string DigestOf(const std::vector<std::string>& texts, const std::vector<std::string>& files) {
  platform::CSha256 hash;
  HashTexts(hash, texts);
  for (const std::string& file : files) {
    if (!HashFile(hash, file)) return std::string();
  }
  return Hex(hash);
}

// The type a program upload is stored with: the chosen one, else the one
// its name tells, by the same rule as the package tool's create.
std::optional<std::uint32_t> ProgramType(const UploadRequest& request) {
  return request.type.empty() ? PackageTypeFromFileName(request.fileName)
                              : PackageTypeOfWord(request.type);
}

}  // namespace

// A digest under way: what it began with, and how much of the data it took.
struct PackageStore::RunningDigest {
  std::vector<std::string> texts;
  std::vector<std::string> before;  // the files ahead of the data, already in
  platform::CSha256 hash;
  std::uint64_t bytes = 0;
};

const char* KindName(PackageKind kind) {
  switch (kind) {
    case PackageKind::kDescription:
      return "description";
    case PackageKind::kContainer:
      return "container";
    case PackageKind::kProgram:
      break;
  }
  return "program";
}

bool ParseKind(const std::string& text, PackageKind& kind) {
  for (PackageKind k :
       {PackageKind::kDescription, PackageKind::kContainer, PackageKind::kProgram}) {
    if (text == KindName(k)) {
      kind = k;
      return true;
    }
  }
  return false;
}

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name.size() > 200 || name == "." || name == "..") return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
    if (std::string("/\\:*?\"<>|").find(c) != std::string::npos) return false;
  }
  return name.back() != '.' && name.back() != ' ';
}

bool StoredPackage::NeedsData() const {
  return kind == PackageKind::kDescription && !description.FileName.empty() && !hasData;
}

nlohmann::json DescriptionFields(const CPackageDescription& d) {
  return {
      {"Name", d.Name},
      {"FileName", d.FileName},
      {"CommandLine", d.CommandLine},
      {"PackageType", d.PackageType},
      {"PackageTypeName", PackageTypeWord(d.PackageType)},
      {"ExecType", d.ExecType},
      {"Flags", d.Flags},
      {"ChunkSize", d.ChunkSize},
      {"InstallWaitSeconds", d.InstallWaitSeconds},
      {"FormatVersion", d.FormatVersion},
      {"WriterRevision", d.WriterRevision},
      {"Identifiers", d.Identifiers.size()},
  };
}

nlohmann::json PackageJson(const StoredPackage& stored) {
  nlohmann::json j = {
      {"id", stored.id},
      {"kind", KindName(stored.kind)},
      {"fileName", stored.fileName},
      {"created", stored.created},
      {"dataBytes", stored.dataBytes},
      {"ready", !stored.NeedsData()},
      {"signed", stored.hasSignature},
      {"digest", stored.digest},
  };
  if (stored.kind == PackageKind::kContainer) {
    j["entry"] = stored.entry;
  } else {
    j["description"] = DescriptionFields(stored.description);
  }
  return j;
}

PackageStore::PackageStore(std::string directory) : directory_(std::move(directory)) {
  std::error_code ec;
  fs::remove_all(fs::path(directory_) / "incoming", ec);
  fs::create_directories(fs::path(directory_) / "incoming", ec);
  fs::create_directories(fs::path(directory_) / "packages", ec);
  for (const fs::directory_entry& dir :
       fs::directory_iterator(fs::path(directory_) / "packages", ec)) {
    const std::string id = dir.path().filename().string();
    std::ifstream in(dir.path() / kMetaFile);
    nlohmann::json meta = nlohmann::json::parse(in, nullptr, false);
    if (!IsPackageId(id) || !meta.is_object()) {
      fs::remove_all(dir.path(), ec);
      continue;
    }
    StoredPackage stored;
    stored.id = id;
    ParseKind(meta.value("kind", ""), stored.kind);
    stored.fileName = meta.value("fileName", "");
    stored.entry = meta.value("entry", "");
    // A hand-edited record may hold anything: a time that is no whole number is no time.
    stored.created = static_cast<std::int64_t>(
        WholeNumber(meta.value("created", nlohmann::json(0)), 0, INT64_MAX).value_or(0));
    stored.digest = meta.value("digest", "");
    stored.hasData = fs::exists(dir.path() / kDataFile);
    stored.dataBytes = SizeOf((dir.path() / kDataFile).string());
    stored.hasSignature = fs::is_regular_file(dir.path() / kSignatureFile, ec);
    std::ifstream description(dir.path() / kDescriptionFile, std::ios::binary);
    if (stored.kind != PackageKind::kContainer &&
        (!description || stored.description.ReadFrom(description) != nullptr)) {
      description.close();
      fs::remove_all(dir.path(), ec);
      continue;
    }
    description.close();
    // Files that changed after they were taken in (an upload that wrote on
    // after another had finished, a disk that lost blocks) would be sent
    // as they are now: such a package is no longer the one uploaded.
    if (stored.digest.empty() || Digest(stored) != stored.digest) {
      dropped_.push_back(stored.fileName + " (" + id + ")");
      fs::remove_all(dir.path(), ec);
      continue;
    }
    packages_[id] = stored;
  }
}

std::string PackageStore::PackageDir(const std::string& id) const {
  return (fs::path(directory_) / "packages" / id).string();
}

Result<> PackageStore::BeginUpload(const UploadRequest& request, std::string& id, std::string& file,
                                   UploadTap* tap) {
  if (request.kind != PackageKind::kDescription && !IsPlainFileName(request.fileName)) {
    return Refused("the file name must be a plain file name");
  }
  if (request.kind == PackageKind::kProgram && !request.type.empty() &&
      !IsProgramType(request.type)) {
    return Refused("the type of a single file is exe, msi or data");
  }
  // A name that does not say what the file is decides nothing: the service
  // would run a text file as a program.
  if (request.kind == PackageKind::kProgram && request.type.empty() &&
      !PackageTypeFromFileName(request.fileName)) {
    return Refused("the name " + request.fileName +
                   " does not tell what the file is: choose its type (exe runs as a program, msi "
                   "is installed by Windows Installer, data is only stored)");
  }
  if (request.kind == PackageKind::kContainer &&
      (request.entry.empty() || request.entry.size() > 200)) {
    return Refused("a container needs the name of the entry to install");
  }
  // Every install of the package would send the name: refused here already,
  // not only when it is sent.
  if (request.kind == PackageKind::kContainer &&
      FindUnsendableByte(request.entry) != std::string::npos) {
    return Refused("the entry name must not hold a line end or another control character");
  }
  if (request.commandLine.size() > 1000) return Refused("the command line is too long");
  id = "p" + NewToken().substr(0, 16);
  file = IncomingPath(id, ".part");
  std::lock_guard<std::mutex> lock(mutex_);
  pending_[id] = request;
  // A description's digest names the file it describes, known only once
  // it is read; it is small anyway.
  if (tap != nullptr && request.kind != PackageKind::kDescription) {
    StoredPackage upcoming;
    upcoming.id = id;
    upcoming.kind = request.kind;
    upcoming.fileName = request.fileName;
    upcoming.entry = request.entry;
    upcoming.hasData = true;
    if (request.kind == PackageKind::kProgram) {
      upcoming.description.CommandLine = request.commandLine;
      upcoming.description.PackageType = ProgramType(request).value_or(0);
    }
    *tap = StartDigest(upcoming, file);
  }
  return {};
}

void PackageStore::AbandonUpload(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.erase(id);
  running_.erase(IncomingPath(id, ".part"));
}

std::size_t PackageStore::UploadsUnderWay() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_.size();
}

Result<StoredPackage> PackageStore::FinishUpload(const std::string& id,
                                                 const UploadRequest& request) {
  const fs::path incoming = IncomingPath(id, ".part");
  std::shared_ptr<RunningDigest> running;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.erase(id);
    running = TakeDigest(incoming.string());
  }
  std::error_code ec;
  StoredPackage stored;
  stored.id = id;
  stored.kind = request.kind;
  stored.created = NowSeconds();
  stored.fileName = request.fileName;
  stored.entry = request.entry;
  if (request.kind == PackageKind::kDescription) {
    std::ifstream in(incoming, std::ios::binary);
    if (const char* error = stored.description.ReadFrom(in)) {
      in.close();
      fs::remove(incoming, ec);
      return Refused(error);
    }
    stored.fileName = stored.description.FileName;
  } else if (request.kind == PackageKind::kProgram) {
    const std::optional<std::uint32_t> type = ProgramType(request);
    if (!type) {
      fs::remove(incoming, ec);
      return Refused("the type of " + request.fileName + " is not known");
    }
    stored.description.Name = request.fileName;
    stored.description.FileName = request.fileName;
    stored.description.CommandLine = request.commandLine;
    stored.description.PackageType = *type;
  }
  const fs::path dir = PackageDir(id);
  fs::create_directories(dir, ec);
  const fs::path target =
      dir / (request.kind == PackageKind::kDescription ? kDescriptionFile : kDataFile);
  // The upload is answered as stored only once its bytes would survive a
  // power cut.
  if (!platform::SyncToDisk(incoming.string())) ec = std::make_error_code(std::errc::io_error);
  if (!ec) fs::rename(incoming, target, ec);
  if (!ec && request.kind == PackageKind::kProgram) {
    if (!stored.description.WriteFile((dir / kDescriptionFile).string()) ||
        !platform::SyncToDisk((dir / kDescriptionFile).string())) {
      ec = std::make_error_code(std::errc::io_error);
    }
  }
  if (!ec && !platform::SyncToDisk(dir.string())) ec = std::make_error_code(std::errc::io_error);
  if (ec) {
    fs::remove(incoming, ec);
    fs::remove_all(dir, ec);
    return Refused("the package cannot be stored");
  }
  stored.hasData = request.kind != PackageKind::kDescription;
  stored.dataBytes = stored.hasData ? SizeOf(target.string()) : 0;
  stored.digest = DigestAfterUpload(stored, running);
  std::lock_guard<std::mutex> lock(mutex_);
  if (const StoredPackage* same = SameAs(stored)) {
    fs::remove_all(dir, ec);
    return *same;
  }
  if (!WriteMeta(stored)) {
    fs::remove_all(dir, ec);
    return Refused("the package cannot be stored");
  }
  packages_[id] = stored;
  return stored;
}

std::string PackageStore::IncomingPath(const std::string& id, const std::string& part) const {
  return (fs::path(directory_) / "incoming" / (id + part)).string();
}

Result<> PackageStore::BeginPart(const std::string& id, const char* part, std::string& file) {
  if (partUploads_.count(id) != 0) return Conflict("another upload to this package is under way");
  // Its own file: an upload that broke off writes nothing into another's.
  file = IncomingPath(id, "." + NewToken().substr(0, 12) + part);
  partUploads_[id] = file;
  return {};
}

void PackageStore::AbandonPart(const std::string& id, const std::string& file) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = partUploads_.find(id);
  if (found != partUploads_.end() && found->second == file) partUploads_.erase(found);
  running_.erase(file);
}

// A part whose package went meanwhile is refused, not missing: the upload
// that was asked for did begin.
Result<StoredPackage*> PackageStore::AdoptPart(const std::string& id, const char* name,
                                               const char* what, bool mayBeEmpty) {
  const auto reserved = partUploads_.find(id);
  if (reserved == partUploads_.end()) {
    return Refused(std::string("no upload of the ") + what + " began");
  }
  const std::string incoming = reserved->second;
  partUploads_.erase(reserved);
  const auto found = packages_.find(id);
  std::error_code ec;
  std::string error;
  if (found == packages_.end()) {
    error = "no package " + id;
  } else if (!mayBeEmpty && SizeOf(incoming) == 0) {
    error = std::string("the ") + what + " is empty";
  } else {
    if (!platform::SyncToDisk(incoming)) ec = std::make_error_code(std::errc::io_error);
    if (!ec) fs::rename(incoming, fs::path(PackageDir(id)) / name, ec);
    if (!ec && !platform::SyncToDisk(PackageDir(id)))
      ec = std::make_error_code(std::errc::io_error);
    if (ec) error = std::string("the ") + what + " cannot be stored";
  }
  if (!error.empty()) {
    fs::remove(incoming, ec);
    return Refused(error);
  }
  return &found->second;
}

Result<> PackageStore::BeginData(const std::string& id, std::string& file, UploadTap* tap) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = packages_.find(id);
  if (found == packages_.end()) return NotFound("no package " + id);
  if (found->second.kind != PackageKind::kDescription) return Refused("this package has its data");
  Result<> begun = BeginPart(id, kDataPart, file);
  if (begun && tap != nullptr) {
    // Nothing else of the package changes while its one part upload runs.
    StoredPackage upcoming = found->second;
    upcoming.hasData = true;
    *tap = StartDigest(upcoming, file);
  }
  return begun;
}

Result<StoredPackage> PackageStore::FinishData(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto reserved = partUploads_.find(id);
  const std::shared_ptr<RunningDigest> running =
      reserved == partUploads_.end() ? nullptr : TakeDigest(reserved->second);
  const Result<StoredPackage*> adopted = AdoptPart(id, kDataFile, "data file", true);
  if (!adopted) return adopted.Error();
  StoredPackage* package = *adopted;
  package->hasData = true;
  package->dataBytes = SizeOf((fs::path(PackageDir(id)) / kDataFile).string());
  package->digest = DigestAfterUpload(*package, running);
  return Adopt(*package);
}

Result<> PackageStore::BeginSignature(const std::string& id, std::string& file) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = packages_.find(id);
  if (found == packages_.end()) return NotFound("no package " + id);
  // Its description, with an identifier of its own, is made here: nothing
  // signed beforehand covers it, and every server that checks would refuse it.
  if (found->second.kind == PackageKind::kProgram) {
    return Refused(
        "a program's description is made by the console, so no signature can cover it: "
        "upload the description (.mki) that was signed, with its data file");
  }
  return BeginPart(id, kSignaturePart, file);
}

Result<StoredPackage> PackageStore::FinishSignature(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Result<StoredPackage*> adopted = AdoptPart(id, kSignatureFile, "signature file", false);
  if (!adopted) return adopted.Error();
  StoredPackage* package = *adopted;
  package->hasSignature = true;
  package->digest = Digest(*package);
  return Adopt(*package);
}

void PackageStore::DigestInputs(const StoredPackage& stored, std::vector<std::string>& texts,
                                std::vector<std::string>& files) const {
  const fs::path dir = PackageDir(stored.id);
  // A program's description is made here with an identifier of its own:
  // what it says counts, not its bytes.
  texts = {KindName(stored.kind), stored.fileName, stored.entry};
  files.clear();
  if (stored.kind == PackageKind::kDescription) {
    files.push_back((dir / kDescriptionFile).string());
  } else {
    texts.push_back(stored.description.CommandLine);
    texts.push_back(std::to_string(stored.description.PackageType));
  }
  if (stored.hasData) files.push_back((dir / kDataFile).string());
  // Signed differently is another package: each server checks its own.
  texts.push_back(stored.hasSignature ? "signed" : "unsigned");
  if (stored.hasSignature) files.push_back((dir / kSignatureFile).string());
}

std::string PackageStore::Digest(const StoredPackage& stored) const {
  std::vector<std::string> texts, files;
  DigestInputs(stored, texts, files);
  return DigestOf(texts, files);
}

UploadTap PackageStore::StartDigest(const StoredPackage& upcoming, const std::string& file) {
  auto running = std::make_shared<RunningDigest>();
  std::vector<std::string> files;
  DigestInputs(upcoming, running->texts, files);
  HashTexts(running->hash, running->texts);
  const std::string data = (fs::path(PackageDir(upcoming.id)) / kDataFile).string();
  for (const std::string& before : files) {
    if (before == data) break;
    if (!HashFile(running->hash, before)) return UploadTap();
    running->before.push_back(before);
  }
  running_[file] = running;
  return [running](const char* bytes, std::size_t size) {
    running->hash.Update(bytes, size);
    running->bytes += size;
  };
}

std::shared_ptr<PackageStore::RunningDigest> PackageStore::TakeDigest(const std::string& file) {
  const auto found = running_.find(file);
  if (found == running_.end()) return nullptr;
  std::shared_ptr<RunningDigest> running = std::move(found->second);
  running_.erase(found);
  return running;
}

std::string PackageStore::DigestAfterUpload(const StoredPackage& stored,
                                            const std::shared_ptr<RunningDigest>& running) const {
  if (!running) return Digest(stored);
  std::vector<std::string> texts, files;
  DigestInputs(stored, texts, files);
  const std::string data = (fs::path(PackageDir(stored.id)) / kDataFile).string();
  const auto at = std::find(files.begin(), files.end(), data);
  // Taken over other texts or files, or over bytes other than the file's
  // (it was written past the tap), it is no digest of this package.
  if (texts != running->texts || at == files.end() ||
      !std::equal(files.begin(), at, running->before.begin(), running->before.end()) ||
      SizeOf(data) != running->bytes) {
    return Digest(stored);
  }
  running->hash.Update("", 1);
  for (auto after = at + 1; after != files.end(); ++after) {
    if (!HashFile(running->hash, *after)) return std::string();
  }
  const std::string digest = Hex(running->hash);
  return digest.empty() ? Digest(stored) : digest;
}

StoredPackage PackageStore::Adopt(StoredPackage& package) {
  if (const StoredPackage* same = SameAs(package)) {
    std::error_code ec;
    fs::remove_all(PackageDir(package.id), ec);
    const StoredPackage kept = *same;
    packages_.erase(package.id);
    return kept;
  }
  WriteMeta(package);
  return package;
}

const StoredPackage* PackageStore::SameAs(const StoredPackage& stored) const {
  if (stored.digest.empty() || stored.NeedsData()) return nullptr;
  for (const auto& [id, other] : packages_) {
    if (id != stored.id && other.digest == stored.digest && !other.NeedsData()) return &other;
  }
  return nullptr;
}

// Replaced whole and synced: a package whose record is torn is dropped at
// the next start.
bool PackageStore::WriteMeta(const StoredPackage& stored) const {
  const nlohmann::json meta = {{"kind", KindName(stored.kind)},
                               {"fileName", stored.fileName},
                               {"entry", stored.entry},
                               {"created", stored.created},
                               {"digest", stored.digest}};
  const std::string text =
      meta.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  platform::CReplacementFile file;
  return file.Open((fs::path(PackageDir(stored.id)) / kMetaFile).string()) &&
         file.Write(text.data(), text.size()) && file.Commit();
}

std::vector<StoredPackage> PackageStore::List() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<StoredPackage> list;
  for (const auto& [id, stored] : packages_) list.push_back(stored);
  return list;
}

std::optional<StoredPackage> PackageStore::Find(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = packages_.find(id);
  if (found == packages_.end()) return std::nullopt;
  return found->second;
}

Result<> PackageStore::Remove(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (packages_.erase(id) == 0) return NotFound("no such package");
  std::error_code ec;
  fs::remove_all(PackageDir(id), ec);
  return {};
}

// Under the lock: a package removed or completed meanwhile is seen either
// wholly before or wholly after, never its entry from one moment and its
// files from another.
Result<LoadedPackage> PackageStore::Load(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = packages_.find(id);
  if (found == packages_.end()) return NotFound("no package " + id);
  const StoredPackage& stored = found->second;
  if (stored.NeedsData()) return Conflict("the package's data file has not been uploaded");
  // The one limit of what a server takes (client/package_files.h).
  if (stored.dataBytes > kLargestPackageData) {
    return Refused("the data file is larger than 2 GiB, the most a server takes");
  }
  LoadedPackage loaded;
  loaded.entry = stored;
  const fs::path dir = PackageDir(id);
  Package& package = loaded.package;
  if (stored.kind == PackageKind::kContainer) {
    package.SetContainerEntry(stored.fileName, stored.entry);
  } else {
    package.description = stored.description;
  }
  if (stored.hasData) package.dataFile = (dir / kDataFile).string();
  if (stored.hasSignature) package.signatureFile = (dir / kSignatureFile).string();
  package.dataBytes = stored.dataBytes;
  return loaded;
}

}  // namespace vornctl::console
