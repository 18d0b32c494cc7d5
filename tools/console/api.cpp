/*
 * Routes the console's HTTP requests to handlers over the fleet, the package store, the jobs, the
 * history and the event bus. Admit matches the method and path against the static route table and
 * checks access before it reveals whether a path exists. It then sets the body limit and may run
 * an "open" step that starts an upload into a file, and it hands back a closure to call once the
 * body is in. Handlers read the JSON body, call the store or the jobs, and turn any Failure into a
 * status through HttpStatus. Events gives each page a BusFeed that greets it with the jobs and
 * then relays bus events.
 */
#include "tools/console/api.h"

#include <filesystem>
#include <string_view>

#include "client/peer_json.h"
#include "install/package_types.h"
#include "tools/console/assets.h"
#include "tools/console/fleet_json.h"
#include "tools/console/json_number.h"

namespace vornctl::console {
namespace {

using nlohmann::json;

// Prefix test only: "/api/v1" without its trailing slash is not an API path, so it gets the page
// answers (token page, plain "not found").
constexpr const char* kApi = "/api/v1/";

// The body is compact JSON plus a newline; the content type is left at HttpResponse's default.
HttpResponse Json(int status, const json& body) {
  HttpResponse response;
  response.status = status;
  response.body = CompactJson(body) + "\n";
  return response;
}

// Every refusal has the shape {"error": text}.
HttpResponse Error(int status, const std::string& text) { return Json(status, {{"error", text}}); }

// Every failure of a store or of the jobs answers the same way: its kind
// decides the status.
HttpResponse Error(const Failure& failure) { return Error(HttpStatus(failure.kind), failure.text); }

// The body is used only on success; on failure the answer is built from the result's failure, so
// its kind picks the status.
template <typename T>
HttpResponse Answer(const Result<T>& result, int status, const json& body) {
  return result ? Json(status, body) : Error(result.Error());
}

// A path split at '/' after its leading one: "/a/b" -> {"a", "b"}; "/" -> {""}.
std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> parts;
  // The first character is skipped as the leading slash. Tracing "/a/b": at=1, the slash is found
  // at 2 giving "a", then at=3 and no slash gives "b", then at=5 ends the loop. A trailing slash
  // gives an empty last part: "/a/" -> {"a", ""}.
  std::size_t at = path.empty() ? 0 : 1;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

bool IsApi(const std::string& path) { return path.rfind(kApi, 0) == 0; }

// The route whose pattern matches the path, with its {names} filled in;
// `pathKnown` tells whether some route has the path under another method.
const Route* Match(const std::string& method, const std::string& path,
                   std::map<std::string, std::string>& params, bool& pathKnown) {
  const std::string& wanted = method == "HEAD" ? std::string("GET") : method;
  const std::vector<std::string_view> parts = Segments(path);
  pathKnown = false;
  for (const Route& route : ConsoleApi::Routes()) {
    const std::vector<std::string_view> pattern = Segments(route.pattern);
    // Segment counts must agree, so a {name} never spans a slash and "/{file}" matches only
    // one-segment paths.
    if (pattern.size() != parts.size()) continue;
    std::map<std::string, std::string> found;
    bool same = true;
    for (std::size_t i = 0; same && i < parts.size(); ++i) {
      const std::string_view p = pattern[i];
      // A placeholder needs a name between its braces ("{}" compares literally) and matches any
      // non-empty segment, so "/api/v1/jobs//cancel" matches no route.
      if (p.size() > 2 && p.front() == '{' && p.back() == '}') {
        same = !parts[i].empty();
        found[std::string(p.substr(1, p.size() - 2))] = std::string(parts[i]);
      } else {
        same = p == parts[i];
      }
    }
    if (!same) continue;
    // Set before the method check, so a path known under another method ends as 405, not 404. The
    // loop goes on because a later route of the same shape may carry the method.
    pathKnown = true;
    if (wanted != route.method) continue;
    params = std::move(found);
    return &route;
  }
  return nullptr;
}

// ok is false only when "kind" does not parse; the other fields are copied from the query as they
// are, empty when absent.
UploadRequest UploadOf(const HttpRequest& request, bool& ok) {
  UploadRequest upload;
  ok = ParseKind(request.Query("kind"), upload.kind);
  upload.fileName = request.Query("name");
  upload.type = request.Query("type");
  upload.commandLine = request.Query("commandLine");
  upload.entry = request.Query("entry");
  return upload;
}

json JobsJson(const std::vector<JobRecord>& jobs) {
  json list = json::array();
  for (const JobRecord& job : jobs) list.push_back(job.ToJson());
  return list;
}

// Bodies that are not objects give an empty user. value() would throw on a non-string user, which
// the handler closure in Admit refuses before any handler runs.
std::string Who(const json& body) {
  std::string user = body.is_object() ? body.value("user", std::string()) : std::string();
  return Bounded(user, 64);
}

}  // namespace

// A name the route did not capture gives an empty text.
std::string Call::Param(const std::string& name) const {
  const auto found = params.find(name);
  return found == params.end() ? std::string() : found->second;
}

// Match takes the first route in this order whose shape and method fit. Routes with an open step
// take a raw body into a file and get no parsed JSON. kUploadLimit marks routes whose limit Admit
// replaces with the configured upload limit.
const std::vector<Route>& ConsoleApi::Routes() {
  using A = ConsoleApi;
  constexpr Caller R = Caller::kReader;
  constexpr Caller W = Caller::kChanger;
  static const std::vector<Route> routes = {
      {"GET", "/", R, 0, &A::PageFile},
      {"GET", "/{file}", R, 0, &A::PageFile},
      {"GET", "/api/v1/servers", R, 0, &A::ListServers},
      {"POST", "/api/v1/servers", W, kJsonLimit, &A::AddServer},
      {"POST", "/api/v1/servers/refresh", W, kJsonLimit, &A::RefreshServers},
      {"DELETE", "/api/v1/servers/{id}", W, 0, &A::RemoveServer},
      {"POST", "/api/v1/servers/{id}/scan", W, kJsonLimit, &A::ScanFromServer},
      {"GET", "/api/v1/packages", R, 0, &A::ListPackages},
      {"GET", "/api/v1/package-types", R, 0, &A::ListPackageTypes},
      {"POST", "/api/v1/packages", W, kUploadLimit, &A::AddPackage, &A::OpenUpload},
      {"GET", "/api/v1/packages/{id}", R, 0, &A::GetPackage},
      {"DELETE", "/api/v1/packages/{id}", W, 0, &A::DeletePackage},
      {"PUT", "/api/v1/packages/{id}/data", W, kUploadLimit, &A::PutPackageData, &A::OpenData},
      {"PUT", "/api/v1/packages/{id}/signature", W, kSignatureLimit, &A::PutPackageSignature,
       &A::OpenSignature},
      {"GET", "/api/v1/jobs", R, 0, &A::ListJobs},
      {"POST", "/api/v1/jobs", W, kJsonLimit, &A::StartJob},
      {"GET", "/api/v1/jobs/{id}", R, 0, &A::GetJob},
      {"POST", "/api/v1/jobs/{id}/targets/{index}/cancel", W, kJsonLimit, &A::CancelTarget},
      {"POST", "/api/v1/jobs/{id}/targets/{index}/stop-following", W, kJsonLimit,
       &A::StopFollowing},
      {"POST", "/api/v1/jobs/{id}/cancel", W, kJsonLimit, &A::CancelWaiting},
      {"POST", "/api/v1/jobs/{id}/retry", W, kJsonLimit, &A::RetryFailed},
      {"POST", "/api/v1/jobs/{id}/reboot", W, kJsonLimit, &A::RebootNeeded},
      {"POST", "/api/v1/reboot", W, kJsonLimit, &A::RebootServer},
      {"GET", "/api/v1/history", R, 0, &A::ListHistory},
      {"GET", "/api/v1/events", R, 0, &A::Events},
  };
  return routes;
}

// Only references are kept, and the handler closures capture this, so every one of these objects
// must outlive the API and its pending requests.
ConsoleApi::ConsoleApi(AccessPolicy policy, std::uint64_t uploadLimit, Fleet& fleet,
                       PackageStore& packages, Jobs& jobs, History& history, EventBus& events)
    : policy_(std::move(policy)),
      uploadLimit_(uploadLimit),
      fleet_(fleet),
      packages_(packages),
      jobs_(jobs),
      history_(history),
      events_(events) {}

Admission ConsoleApi::Admit(HttpRequest& request) {
  Admission admission;
  std::map<std::string, std::string> params;
  bool pathKnown = false;
  const Route* route = Match(request.method, request.path, params, pathKnown);

  // Access first: without the token nobody learns which paths exist.
  RequestFacts facts;
  // Routes that change things are presented to CheckAccess as POST whatever their method, so
  // DELETE and PUT get a change's checks. A path with no route keeps its real method.
  facts.method = route != nullptr && route->who == Caller::kChanger ? "POST" : request.method;
  facts.host = request.Header("host");
  facts.origin = request.Header("origin");
  facts.fetchSite = request.Header("sec-fetch-site");
  facts.authorization = request.Header("authorization");
  facts.cookie = request.Header("cookie");
  // Only the page's first address carries the token in the query.
  if (request.path == "/") facts.queryToken = request.Query("token");
  const AccessVerdict verdict = CheckAccess(policy_, facts);
  // Only a browser's GET of a page path gets the HTML explaining how to get in; API paths and
  // other methods get the JSON refusal below.
  if (verdict.status == 401 && !IsApi(request.path) && request.method == "GET") {
    // A person at a browser gets a page that tells how to get in.
    HttpResponse page;
    page.status = 401;
    const Asset* asset = FindAsset("/token.html");
    page.contentType = asset->contentType;
    page.body = std::string(asset->bytes);
    admission.refusal = std::move(page);
    return admission;
  }
  if (verdict.status != 0) {
    admission.refusal = Error(verdict.status, verdict.reason);
    return admission;
  }
  // Reached only after access passed, so a caller without the token learns nothing about which
  // paths exist.
  if (route == nullptr) {
    admission.refusal = pathKnown             ? Error(405, "method not allowed")
                        : IsApi(request.path) ? Error(404, "no such API call")
                                              : Error(404, "not found");
    return admission;
  }

  admission.bodyLimit = route->bodyLimit == kUploadLimit ? uploadLimit_ : route->bodyLimit;
  // The open step runs before the body is read: it names the file the body goes into and may
  // refuse, in which case the body is never taken.
  if (route->open != nullptr) {
    Call call{request, params, nlohmann::json()};
    if (std::optional<HttpResponse> refusal = (this->*(route->open))(call, admission)) {
      admission.refusal = std::move(refusal);
      return admission;
    }
  }
  // Bodies of routes with an open step went to a file and are not parsed as JSON.
  const bool json = route->open == nullptr;
  // The route points into the static table and stays valid; params are moved into the closure
  // because the handler runs later with the filled request.
  admission.handle = [this, route, params = std::move(params), json](HttpRequest& filled) {
    Call c{filled, params, nlohmann::json()};
    // An empty body leaves c.body null, which handlers then refuse through their is_object checks.
    if (json && !filled.body.empty()) {
      // Parsing without exceptions: bad JSON comes back as a discarded value rather than throwing.
      c.body = json::parse(filled.body, nullptr, false);
      if (c.body.is_discarded()) return Error(Refused("the request body is not JSON"));
      if (c.body.is_object() && c.body.contains("user") && !c.body["user"].is_string()) {
        return Error(Refused("user must be a text"));
      }
    }
    return (this->*(route->handle))(c);
  };
  return admission;
}

// A job just started, as it stands now (it may have ended already).
HttpResponse ConsoleApi::JobAnswer(int status, const std::string& id) const {
  const Result<JobRecord> job = jobs_.Get(id);
  return job ? Json(status, job->ToJson()) : Error(job.Error());
}

std::string ConsoleApi::ServersJson() const {
  return FleetJson(fleet_.Servers(), {fleet_.Refreshing(), fleet_.RefreshedAt(),
                                      fleet_.MostServers(), fleet_.NotListed()});
}

HttpResponse ConsoleApi::PageFile(Call& call) {
  const HttpRequest& request = call.request;
  // The page's address with the token hands it over as a cookie, then drops
  // it from the address bar. Only the console's own token becomes a cookie:
  // nothing a link carries reaches a header.
  if (request.path == "/" && !request.Query("token").empty()) {
    // The 303 drops the token from the address bar whether or not it matched; a wrong token only
    // gets no cookie.
    HttpResponse response;
    response.status = 303;
    response.headers.push_back({"Location", "/"});
    if (IsConsoleToken(policy_, request.Query("token"))) {
      response.headers.push_back({"Set-Cookie", std::string(kTokenCookie) + "=" + policy_.token +
                                                    "; Path=/; HttpOnly; SameSite=Strict"});
    }
    return response;
  }
  // "/" serves index.html; any other path is looked up as an asset name as it stands, and
  // "/{file}" admits only one segment.
  const Asset* asset = FindAsset(request.path == "/" ? "/index.html" : request.path);
  if (asset == nullptr) return Error(NotFound("not found"));
  HttpResponse response;
  response.contentType = asset->contentType;
  response.body = std::string(asset->bytes);
  return response;
}

HttpResponse ConsoleApi::ListServers(Call&) {
  HttpResponse response;
  response.body = ServersJson();
  return response;
}

HttpResponse ConsoleApi::AddServer(Call& call) {
  const json& body = call.body;
  if (!body.is_object() || !body.contains("address") || !body["address"].is_string()) {
    return Error(Refused("{\"address\": \"HOST[:PORT]\"} expected"));
  }
  // 202: the server is taken, but whether it answers is learnt later.
  return Answer(fleet_.AddAddress(body["address"].get<std::string>()), 202, {{"added", true}});
}

HttpResponse ConsoleApi::RemoveServer(Call& call) {
  const std::string id = call.Param("id");
  return Answer(fleet_.Remove(id), 200, {{"removed", id}});
}

HttpResponse ConsoleApi::RefreshServers(Call&) {
  // Asks for a refresh and answers at once without waiting for it.
  fleet_.RefreshSoon();
  return Json(202, {{"refreshing", true}});
}

// A scan takes up to half a minute: it runs as a job whose end the events
// tell ("job" with kind "scan"); the answer only names the job.
HttpResponse ConsoleApi::ScanFromServer(Call& call) {
  // The body may be empty (null), which gives an empty user.
  const Result<std::string> id =
      jobs_.StartScan(call.Param("id"), Who(call.body), call.request.remote);
  if (!id) return Error(id.Error());
  return JobAnswer(202, *id);
}

HttpResponse ConsoleApi::ListPackages(Call&) {
  json list = json::array();
  for (const StoredPackage& p : packages_.List()) list.push_back(PackageJson(p));
  return Json(200, list);
}

std::optional<HttpResponse> ConsoleApi::OpenUpload(Call& call, Admission& admission) {
  bool ok = false;
  const UploadRequest upload = UploadOf(call.request, ok);
  // A bad kind is refused before BeginUpload, so no upload is begun for it.
  if (!ok) return Error(Refused("kind must be description, container or program"));
  std::string id;
  if (const Result<> begun =
          packages_.BeginUpload(upload, id, admission.uploadFile, &admission.uploadBytes);
      !begun) {
    return Error(begun.Error());
  }
  // Set only after BeginUpload succeeded, so it never drops an upload this request did not begin.
  admission.abandon = [this, id] { packages_.AbandonUpload(id); };
  return std::nullopt;
}

HttpResponse ConsoleApi::AddPackage(Call& call) {
  bool ok = false;
  const UploadRequest upload = UploadOf(call.request, ok);
  // The upload's id is read back as the stem of the file the body went into, so it depends on
  // BeginUpload naming that file after the id. ok is not checked again because OpenUpload already
  // refused a bad kind.
  const std::string id = std::filesystem::path(call.request.uploadedFile).stem().string();
  const Result<StoredPackage> stored = packages_.FinishUpload(id, upload);
  return stored ? Json(201, PackageJson(*stored)) : Error(stored.Error());
}

HttpResponse ConsoleApi::GetPackage(Call& call) {
  const std::optional<StoredPackage> stored = packages_.Find(call.Param("id"));
  return stored ? Json(200, PackageJson(*stored)) : Error(NotFound("no such package"));
}

HttpResponse ConsoleApi::DeletePackage(Call& call) {
  const std::string id = call.Param("id");
  const Result<> removed = packages_.Remove(id);
  return Answer(removed, 200, {{"deleted", id}});
}

HttpResponse ConsoleApi::ListPackageTypes(Call&) {
  json types = json::array();
  // Each type with its word and effect, plus a map from file ending to type word, so a page can
  // tell a file's type by its name.
  for (const PackageTypeInfo& info : PackageTypes()) {
    types.push_back({{"word", info.word}, {"type", info.type}, {"effect", info.effect}});
  }
  json endings = json::object();
  for (const TypedEnding& typed : TypedEndings())
    endings[typed.ending] = PackageTypeWord(typed.type);
  return Json(200, {{"types", types}, {"endings", endings}});
}

std::optional<HttpResponse> ConsoleApi::OpenData(Call& call, Admission& admission) {
  const std::string id = call.Param("id");
  std::string& file = admission.uploadFile;
  if (const Result<> begun = packages_.BeginData(id, file, &admission.uploadBytes); !begun) {
    return Error(begun.Error());
  }
  // The file is captured by value: a stale abandon of an earlier upload then leaves a later upload
  // of the same package standing.
  admission.abandon = [this, id, file] { packages_.AbandonPart(id, file); };
  return std::nullopt;
}

HttpResponse ConsoleApi::PutPackageData(Call& call) {
  const Result<StoredPackage> stored = packages_.FinishData(call.Param("id"));
  return stored ? Json(200, PackageJson(*stored)) : Error(stored.Error());
}

std::optional<HttpResponse> ConsoleApi::OpenSignature(Call& call, Admission& admission) {
  const std::string id = call.Param("id");
  std::string& file = admission.uploadFile;
  // Unlike data, no byte counter is passed for a signature.
  if (const Result<> begun = packages_.BeginSignature(id, file); !begun) {
    return Error(begun.Error());
  }
  admission.abandon = [this, id, file] { packages_.AbandonPart(id, file); };
  return std::nullopt;
}

HttpResponse ConsoleApi::PutPackageSignature(Call& call) {
  const Result<StoredPackage> stored = packages_.FinishSignature(call.Param("id"));
  return stored ? Json(200, PackageJson(*stored)) : Error(stored.Error());
}

HttpResponse ConsoleApi::ListJobs(Call&) { return Json(200, JobsJson(jobs_.List())); }

HttpResponse ConsoleApi::StartJob(Call& call) {
  const json& body = call.body;
  if (!body.is_object()) return Error(Refused("a JSON object expected"));
  JobRequest job;
  // value() throws on a field of the wrong type, for example "servers": "all"; the catch turns
  // that into a 400.
  try {
    job.package = body.value("package", std::string());
    job.device = body.value("device", std::string());
    job.servers = body.value("servers", std::vector<std::string>());
  } catch (const json::exception&) {
    return Error(Refused("package, device (texts), servers (a list of ids), parallel (a number)"));
  }
  // Without "parallel" the JobRequest default stays; with it, WholeNumber must accept a value from
  // 1 to kMostParallel, so 0, 2.5 or "3" are refused.
  if (body.contains("parallel")) {
    const std::optional<std::uint64_t> parallel = WholeNumber(body["parallel"], 1, kMostParallel);
    if (!parallel) {
      return Error(
          Refused("parallel must be a whole number from 1 to " + std::to_string(kMostParallel)));
    }
    job.parallel = static_cast<unsigned>(*parallel);
  }
  job.user = Who(body);
  job.remote = call.request.remote;
  const Result<std::string> id = jobs_.Start(job);
  if (!id) return Error(id.Error());
  return JobAnswer(201, *id);
}

HttpResponse ConsoleApi::GetJob(Call& call) {
  const Result<JobRecord> job = jobs_.Get(call.Param("id"));
  return job ? Json(200, job->ToJson()) : Error(job.Error());
}

namespace {

// At most six digits, so std::stoul never throws or overflows here; "007" passes as 7, while "-1"
// and "1e3" are refused.
bool TargetNumber(const std::string& index) {
  return !index.empty() && index.size() <= 6 &&
         index.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

HttpResponse ConsoleApi::CancelTarget(Call& call) {
  const std::string index = call.Param("index");
  if (!TargetNumber(index)) return Error(Refused("a target number expected"));
  return Answer(jobs_.Cancel(call.Param("id"), std::stoul(index)), 200, {{"cancelled", true}});
}

HttpResponse ConsoleApi::StopFollowing(Call& call) {
  const std::string index = call.Param("index");
  if (!TargetNumber(index)) return Error(Refused("a target number expected"));
  return Answer(jobs_.StopFollowing(call.Param("id"), std::stoul(index)), 202,
                {{"stopping", true}});
}

HttpResponse ConsoleApi::CancelWaiting(Call& call) {
  // Answers with how many waiting targets were cancelled.
  const Result<std::size_t> cancelled = jobs_.CancelWaiting(call.Param("id"));
  return cancelled ? Json(200, {{"cancelled", *cancelled}}) : Error(cancelled.Error());
}

HttpResponse ConsoleApi::RetryFailed(Call& call) {
  const Result<std::string> id = jobs_.Retry(call.Param("id"), Who(call.body), call.request.remote);
  if (!id) return Error(id.Error());
  return JobAnswer(201, *id);
}

HttpResponse ConsoleApi::RebootNeeded(Call& call) {
  const Result<RebootResults> results =
      jobs_.RebootNeeded(call.Param("id"), Who(call.body), call.request.remote);
  if (!results) return Error(results.Error());
  json list = json::array();
  // Each server gets its error text, or null when its reboot was requested without one.
  for (const auto& [server, error] : *results) {
    list.push_back({{"server", server}, {"error", error.empty() ? json() : json(error)}});
  }
  return Json(200, {{"reboots", list}});
}

HttpResponse ConsoleApi::RebootServer(Call& call) {
  const json& body = call.body;
  // value(..., json()) gives null for a missing field, so a missing field and a wrong type are
  // refused alike; after this, body["server"] converts to a text without throwing.
  if (!body.is_object() || !body.value("server", json()).is_string() ||
      !body.value("device", json()).is_string()) {
    return Error(Refused("{\"server\": ID, \"device\": DEVICE} expected"));
  }
  return Answer(jobs_.Reboot(body["server"], body["device"], Who(body), call.request.remote), 200,
                {{"result", "reboot requested"}});
}

HttpResponse ConsoleApi::ListHistory(Call& call) {
  HttpResponse response = Json(200, history_.All());
  // Same JSON as without the flag; "download=1" only adds a header that makes a browser save it as
  // a file.
  if (call.request.Query("download") == "1") {
    response.headers.push_back(
        {"Content-Disposition", "attachment; filename=\"vorn-console-history.json\""});
  }
  return response;
}

namespace {

// The bus as a page sees it: a whole picture first, then the changes, and
// the whole picture again when the page fell behind the bus's window.
class BusFeed : public EventSource {
 public:
  // Starts at the bus's position when the page connects, so only later events are relayed after
  // the greeting.
  BusFeed(EventBus& bus, Jobs& jobs) : bus_(bus), jobs_(jobs), next_(bus.Next()) {}
  ~BusFeed() override {
    // watch_ of 0 stands for never subscribed.
    if (watch_ != 0) bus_.Unsubscribe(watch_);
  }
  void Watch(std::function<void()> wake) override { watch_ = bus_.Subscribe(std::move(wake)); }
  std::vector<EventMessage> Take() override {
    std::vector<EventMessage> out;
    bool lost = false;
    // Reads without waiting; the wake callback given to Watch tells when to call Take again.
    std::vector<Event> events = bus_.Read(next_, std::chrono::milliseconds(0), lost);
    // A first Take, or one after the feed fell behind the bus's window, sends "hello" with the
    // whole job list. When events were lost, the ones read in this call are not sent, because the
    // fresh picture replaces them.
    if (!greeted_ || lost) {
      greeted_ = true;
      out.push_back({"hello", CompactJson({{"jobs", JobsJson(jobs_.List(true))}})});
      if (lost) return out;
    }
    for (Event& event : events) out.push_back({std::move(event.name), std::move(event.data)});
    return out;
  }

 private:
  EventBus& bus_;
  Jobs& jobs_;
  std::uint64_t next_;
  std::uint64_t watch_ = 0;
  bool greeted_ = false;
};

}  // namespace

HttpResponse ConsoleApi::Events(Call&) {
  HttpResponse response;
  response.contentType = "text/event-stream";
  // Each events request gets its own feed with its own position and subscription.
  response.events = std::make_shared<BusFeed>(events_, jobs_);
  return response;
}

}  // namespace vornctl::console
