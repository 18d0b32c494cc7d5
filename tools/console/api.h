#pragma once
// The console's routes: the page's files, and the JSON API under /api/v1/
// that the page uses and scripts may use the same way (docs/console.md).
// One table lists every route with who may call it and how large its body
// may be; the same row decides the access check, the body and the handler.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tools/console/event_bus.h"
#include "tools/console/fleet.h"
#include "tools/console/history.h"
#include "tools/console/http_server.h"
#include "tools/console/jobs.h"
#include "tools/console/package_store.h"
#include "tools/console/security.h"

namespace vornctl::console {

inline constexpr std::uint64_t kDescriptionLimit = 1024 * 1024;
inline constexpr std::uint64_t kSignatureLimit = kLargestSignatureBytes;
// Bodies of JSON calls.
inline constexpr std::uint64_t kJsonLimit = 64 * 1024;
// A route's body limit that stands for the console's --max-upload.
inline constexpr std::uint64_t kUploadLimit = ~std::uint64_t{0};

// Who may call a route. Off loopback both need the token; changes must also
// come from the console's own page.
enum class Caller { kReader, kChanger };

// One call of a route: the request, the {names} of its path pattern, and
// its body parsed as JSON (null when there was none).
struct Call {
  HttpRequest& request;
  std::map<std::string, std::string> params;
  nlohmann::json body;
  std::string Param(const std::string& name) const;
};

class ConsoleApi;

struct Route {
  const char* method;   // GET routes answer HEAD too
  const char* pattern;  // "/api/v1/packages/{id}/data": {name} is one path segment
  Caller who;
  std::uint64_t bodyLimit;  // 0: no body
  HttpResponse (ConsoleApi::*handle)(Call& call);
  // Set for a body that streams into a file: names the file (and what sees
  // its bytes), or answers with a refusal; the admission's `abandon` undoes
  // what it set up when the body fails.
  std::optional<HttpResponse> (ConsoleApi::*open)(Call& call, Admission& admission) = nullptr;
};

class ConsoleApi : public HttpHandler {
 public:
  ConsoleApi(AccessPolicy policy, std::uint64_t uploadLimit, Fleet& fleet, PackageStore& packages,
             Jobs& jobs, History& history, EventBus& events);

  Admission Admit(HttpRequest& request) override;

  // Before serving: the Host header values that name the console.
  void SetHostNames(std::vector<std::string> names) { policy_.hostNames = std::move(names); }
  // The fleet as the API lists it.
  std::string ServersJson() const;
  // Every route, in the order they are matched.
  static const std::vector<Route>& Routes();

  // The handlers of the table.
  HttpResponse PageFile(Call& call);
  HttpResponse ListServers(Call& call);
  HttpResponse AddServer(Call& call);
  HttpResponse RefreshServers(Call& call);
  HttpResponse RemoveServer(Call& call);
  HttpResponse ScanFromServer(Call& call);
  HttpResponse ListPackages(Call& call);
  HttpResponse ListPackageTypes(Call& call);
  HttpResponse AddPackage(Call& call);
  HttpResponse GetPackage(Call& call);
  HttpResponse DeletePackage(Call& call);
  HttpResponse PutPackageData(Call& call);
  HttpResponse PutPackageSignature(Call& call);
  HttpResponse ListJobs(Call& call);
  HttpResponse StartJob(Call& call);
  HttpResponse GetJob(Call& call);
  HttpResponse CancelTarget(Call& call);
  HttpResponse CancelWaiting(Call& call);
  HttpResponse StopFollowing(Call& call);
  HttpResponse RetryFailed(Call& call);
  HttpResponse RebootNeeded(Call& call);
  HttpResponse RebootServer(Call& call);
  HttpResponse ListHistory(Call& call);
  HttpResponse Events(Call& call);
  std::optional<HttpResponse> OpenUpload(Call& call, Admission& admission);
  std::optional<HttpResponse> OpenData(Call& call, Admission& admission);
  std::optional<HttpResponse> OpenSignature(Call& call, Admission& admission);

 private:
  HttpResponse JobAnswer(int status, const std::string& id) const;

  AccessPolicy policy_;
  std::uint64_t uploadLimit_;
  Fleet& fleet_;
  PackageStore& packages_;
  Jobs& jobs_;
  History& history_;
  EventBus& events_;
};

}  // namespace vornctl::console
