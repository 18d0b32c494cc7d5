// A configuration store that is only looked at (the administrator's check of
// a configuration): reads pass through, writes are refused.
#include "platform/registry.h"

namespace platform {
namespace {

// Forwards every read to the wrapped store and answers every write itself.
class CReadOnlyRegistry : public IRegistry {
 public:
  explicit CReadOnlyRegistry(IRegistry& store) : store_(store) {}

  // Succeeds only when the key already exists. Any failure of OpenKey, not only not-found, is
  // reported as kRegAccessDenied.
  long CreateKey(const std::string& path) override {
    return store_.OpenKey(path) == kRegOk ? kRegOk : kRegAccessDenied;
  }
  long OpenKey(const std::string& path) override { return store_.OpenKey(path); }
  long QueryValue(const std::string& path, const std::string& name, RegistryValue& value) override {
    return store_.QueryValue(path, name, value);
  }
  long SetValue(const std::string&, const std::string&, std::uint32_t, const void*,
                std::size_t) override {
    // Refused whatever the arguments, and the wrapped store is never touched.
    return kRegAccessDenied;
  }
  long EnumSubKeys(const std::string& path, std::vector<std::string>& names) override {
    return store_.EnumSubKeys(path, names);
  }
  long EnumValueNames(const std::string& path, std::vector<std::string>& names) override {
    return store_.EnumValueNames(path, names);
  }
  // Passes through, so a caller caching reads still sees changes made to the underlying store by
  // others.
  std::uint64_t ChangeCount() override { return store_.ChangeCount(); }
  std::vector<std::string> Problems() override { return store_.Problems(); }

 private:
  // Only a reference: the wrapped store must outlive this view.
  IRegistry& store_;
};

}  // namespace

std::unique_ptr<IRegistry> ReadOnlyView(IRegistry& store) {
  return std::make_unique<CReadOnlyRegistry>(store);
}

}  // namespace platform
