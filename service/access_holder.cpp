#include "service/access_holder.h"

#include <optional>

#include "base/log_target.h"
#include "platform/registry.h"
#include "platform/socket.h"

CAccessHolder::CAccessHolder(platform::IRegistry& store, ILogTarget& log)
    : store_(store), log_(log) {
  settings_.Fix(AccessSettings{});
}

bool CAccessHolder::Load(std::vector<std::string>& problems) {
  CLock guard(lock_);
  return settings_.Load(store_, [&](AccessSettings& settings) {
    return ReadAccessSettings(store_, settings, problems);
  });
}

void CAccessHolder::Use(const AccessSettings& settings) {
  CLock guard(lock_);
  settings_.Fix(settings);
}

// A malformed edit keeps the access settings that were in use: falling back
// to open would let in whoever the administrator meant to keep out. The
// switches of an installation are taken as read all the same, a malformed
// one at its default: a typo must not turn a failing program into a success.
const AccessSettings& CAccessHolder::Refreshed() {
  std::optional<InstallSwitches> install;
  AccessSettings& settings = settings_.Get(store_, [&](AccessSettings& fresh) {
    std::vector<std::string> problems;
    if (ReadAccessSettings(store_, fresh, problems)) return true;
    for (const std::string& problem : problems) {
      log_.Log("Error: %s; the access settings in use stay as they were", problem.c_str());
    }
    install = fresh.install;
    return false;
  });
  if (install) settings.install = *install;
  return settings;
}

AccessSettings CAccessHolder::Current() {
  CLock guard(lock_);
  const AccessSettings& settings = Refreshed();
  if (settings.allowRelay) relayRefusalLogged_ = false;
  return settings;
}

bool CAccessHolder::IsClientAllowed(std::uint32_t address) {
  CLock guard(lock_);
  const AccessSettings& access = Refreshed();
  return !access.allowedClients || access.allowedClients->Contains(address);
}

bool CAccessHolder::FiltersClients() {
  CLock guard(lock_);
  return Refreshed().allowedClients.has_value();
}

std::uint32_t CAccessHolder::ListenAddress() {
  CLock guard(lock_);
  return Refreshed().listenAddress.value_or(platform::kAnyAddress);
}

bool CAccessHolder::FirstRelayRefusal() {
  CLock guard(lock_);
  const bool first = !relayRefusalLogged_;
  relayRefusalLogged_ = true;
  return first;
}
