/*
 * Keeps an in-memory tree of keys in one map indexed by case-folded full path. CreateKey builds
 * every missing key along a path, SetValue needs the key to exist already, and Put combines the
 * two for tests. Each key remembers its subkeys and value names as first spelt, in creation order,
 * for enumeration. Denial applies to one folded path exactly, so subkeys of a denied key stay
 * reachable. Two counters record every change and every value query.
 */
#include "tests/support/fake_registry.h"

std::string CFakeRegistry::Fold(const std::string& text) {
  std::string folded = text;
  for (char& c : folded) {
    // Only ASCII A–Z are lowered; every other byte, non-ASCII ones included, must match exactly.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

bool CFakeRegistry::Denied(const std::string& path) const { return denied_.count(Fold(path)) != 0; }

// Walks the backslash-separated segments: "A\\B\\C" creates a, a\\b and a\\b\\c if missing, each
// listed once under its parent, in the spelling of the call that first created it. A trailing
// backslash adds an empty-named key. Only the full path is checked for denial, not its ancestors.
long CFakeRegistry::CreateKey(const std::string& path) {
  if (Denied(path)) return platform::kRegAccessDenied;
  std::string parent;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    std::string name = path.substr(start, end - start);
    std::string full = parent.empty() ? name : parent + "\\" + name;
    if (keys_.find(Fold(full)) == keys_.end()) {
      keys_[Fold(full)];
      ++changes_;
      if (!parent.empty()) keys_[Fold(parent)].subKeys.push_back(name);
    }
    parent = full;
    start = end + 1;
  }
  return platform::kRegOk;
}

long CFakeRegistry::OpenKey(const std::string& path) {
  if (Denied(path)) return platform::kRegAccessDenied;
  return keys_.count(Fold(path)) ? platform::kRegOk : platform::kRegNotFound;
}

long CFakeRegistry::QueryValue(const std::string& path, const std::string& name,
                               platform::RegistryValue& value) {
  // Counted before the checks, so denied and missing lookups count too.
  ++queries_;
  if (Denied(path)) return platform::kRegAccessDenied;
  auto key = keys_.find(Fold(path));
  if (key == keys_.end()) return platform::kRegNotFound;
  auto found = key->second.values.find(Fold(name));
  if (found == key->second.values.end()) return platform::kRegNotFound;
  value = found->second;
  return platform::kRegOk;
}

long CFakeRegistry::SetValue(const std::string& path, const std::string& name, std::uint32_t type,
                             const void* data, std::size_t size) {
  if (Denied(path)) return platform::kRegAccessDenied;
  auto key = keys_.find(Fold(path));
  if (key == keys_.end()) return platform::kRegNotFound;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // A rewrite under another case hits the same folded entry and keeps the first spelling in the
  // name list.
  if (key->second.values.count(Fold(name)) == 0) key->second.valueNames.push_back(name);
  platform::RegistryValue& value = key->second.values[Fold(name)];
  value.type = type;
  // The old bytes are replaced entirely, and the type may change with them.
  value.data.assign(bytes, bytes + size);
  ++changes_;
  return platform::kRegOk;
}

long CFakeRegistry::EnumSubKeys(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  if (Denied(path)) return platform::kRegAccessDenied;
  auto key = keys_.find(Fold(path));
  if (key == keys_.end()) return platform::kRegNotFound;
  names = key->second.subKeys;
  return platform::kRegOk;
}

long CFakeRegistry::EnumValueNames(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  if (Denied(path)) return platform::kRegAccessDenied;
  auto key = keys_.find(Fold(path));
  if (key == keys_.end()) return platform::kRegNotFound;
  names = key->second.valueNames;
  return platform::kRegOk;
}

void CFakeRegistry::Put(const std::string& path, const std::string& name, std::uint32_t type,
                        const std::string& bytes) {
  // Return codes are dropped: on a denied path both calls fail and nothing is stored.
  CreateKey(path);
  SetValue(path, name, type, bytes.data(), bytes.size());
}

void CFakeRegistry::PutString(const std::string& path, const std::string& name,
                              const std::string& text) {
  // The size plus one takes in the NUL that c_str guarantees after the text.
  Put(path, name, platform::kRegSz, std::string(text.c_str(), text.size() + 1));
}

void CFakeRegistry::DenyAccess(const std::string& path) { denied_.insert(Fold(path)); }
