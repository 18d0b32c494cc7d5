#pragma once
// The console's results as the tests compare them: the failure's text
// (empty on success), the value going into a variable of the test.

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "tools/console/jobs.h"
#include "tools/console/outcome.h"
#include "tools/console/package_store.h"

namespace vornctl::console {

template <typename T>
std::string Into(Result<T> result, T& into) {
  if (result) into = std::move(*result);
  return result.Text();
}

// What an installation of the package sends.
inline std::string LoadInto(const PackageStore& store, const std::string& id, Package& package) {
  Result<LoadedPackage> loaded = store.Load(id);
  if (loaded) package = std::move(loaded->package);
  return loaded.Text();
}

// The job as the API shows it; null when there is none.
inline nlohmann::json JobJson(const Jobs& jobs, const std::string& id, bool& found) {
  const Result<JobRecord> job = jobs.Get(id);
  found = job.Ok();
  return job ? job->ToJson() : nlohmann::json();
}

}  // namespace vornctl::console
