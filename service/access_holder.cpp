#include "service/access_holder.h"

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

// A malformed edit keeps what was in use: falling back to open would let in
// whoever the administrator meant to keep out.
const AccessSettings& CAccessHolder::Refreshed() {
  return settings_.Get(store_, [this](AccessSettings& settings) {
    std::vector<std::string> problems;
    if (ReadAccessSettings(store_, settings, problems)) return true;
    for (const std::string& problem : problems) {
      log_.Log("Error: %s; the access settings in use stay as they were", problem.c_str());
    }
    return false;
  });
}

AccessSettings CAccessHolder::Current() {
  CLock guard(lock_);
  return Refreshed();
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

bool CAccessHolder::AllowsRelay() {
  CLock guard(lock_);
  const bool allowed = Refreshed().allowRelay;
  if (allowed) relayRefusalLogged_ = false;
  return allowed;
}

bool CAccessHolder::FirstRelayRefusal() {
  CLock guard(lock_);
  const bool first = !relayRefusalLogged_;
  relayRefusalLogged_ = true;
  return first;
}
