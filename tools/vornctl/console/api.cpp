/*
 * Serves the console's web page assets and its JSON API under /api/v1/, on top of the fleet,
 * package store, jobs, history and event bus it is given. Screen looks only at a request's headers
 * and query: it checks access and, for the three upload calls, names the file the body is to be
 * stored in and the most bytes it may have, or returns the response that refuses the request.
 * Route answers by path parts and method, mostly by calling one store and wrapping its result or
 * its error text as JSON with a status. Handle wraps Route and turns the page's token address into
 * a cookie and a redirect, and Events answers with a stream of bus events.
 */
#include "tools/vornctl/console/api.h"

#include <filesystem>

#include "tools/vornctl/connection.h"
#include "tools/vornctl/console/assets.h"
#include "tools/vornctl/json_output.h"

namespace vornctl::console {
namespace {

using nlohmann::json;

// API paths start with this prefix; IsApi tests for it at position 0, and Parts starts splitting
// right after its 8 characters.
constexpr const char* kApi = "/api/v1/";

// Every JSON answer is one compact line ending in a newline; the other response fields keep their
// defaults.
HttpResponse Json(int status, const json& body) {
  HttpResponse response;
  response.status = status;
  response.body = CompactJson(body) + "\n";
  return response;
}

// Errors are an object with one "error" text, e.g. Error(404, "not found") gives {"error":"not
// found"}.
HttpResponse Error(int status, const std::string& text) { return Json(status, {{"error", text}}); }

// The path below the prefix, split at '/': "packages/p12/data" -> 3 parts.
std::vector<std::string> Parts(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t at = std::string(kApi).size();
  // The loop runs while at <= size, so a trailing '/' or the bare prefix still yields an empty
  // part: "/api/v1/" gives [""] and "/api/v1/servers/" gives ["servers", ""]. parts[0] therefore
  // always exists for an API path, and Route reads it unchecked. Trace for "/api/v1/jobs/j1" (size
  // 15): at 8, '/' at 12 gives "jobs"; at 13, no '/' so end 15 gives "j1"; at 16 passes 15 and
  // stops.
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

// rfind from position 0 can only match at the start, so this is a prefix test; "/api/v1" without
// its final slash is not an API path and is looked up as an asset.
bool IsApi(const std::string& path) { return path.rfind(kApi, 0) == 0; }

// ok reports only whether the kind parameter parsed; name, type, commandLine and entry are copied
// from the query as they are.
UploadRequest UploadOf(const HttpRequest& request, bool& ok) {
  UploadRequest upload;
  ok = ParseKind(request.Query("kind"), upload.kind);
  upload.fileName = request.Query("name");
  upload.type = request.Query("type");
  upload.commandLine = request.Query("commandLine");
  upload.entry = request.Query("entry");
  return upload;
}

json ServerJson(const ServerEntry& s) {
  json devices = json::array();
  for (const DeviceInfo& d : s.devices) {
    // Each device's id is given under both "id" and "device".
    devices.push_back({{"id", d.id},
                       {"device", d.id},
                       {"materialNumber", d.materialNumber},
                       {"serialNumber", d.serialNumber},
                       {"model", d.model},
                       {"deviceVersion", d.deviceVersion}});
  }
  json link = {{"address", s.link.address}, {"via", json::array()}};
  if (!s.link.to.empty()) link["via"] = s.link.to;
  HostAndPort where;
  // An address that does not parse as HOST[:PORT] is still reported whole as the host, with the
  // port left at HostAndPort's default.
  if (!ParseHostAndPort(s.link.address, where)) where.host = s.link.address;
  return {{"id", s.id},
          {"how", s.how},
          {"address", s.link.address},
          {"host", where.host},
          {"port", where.port},
          {"alsoAs", s.alsoAs},
          {"relay", s.link.to},
          {"hostName", s.hostName},
          {"name", s.name},
          {"version", s.version},
          {"serverName", s.name},
          {"serverVersion", s.version},
          {"group", s.group},
          {"vornId", s.vornId},
          {"devices", devices},
          {"reachable", s.reachable},
          {"lastSeen", s.lastSeen},
          {"problem", s.problem}};
}

// The body's optional "user" text names who asked, passed through Bounded with 64; a body that is
// not an object gives an empty user.
std::string Who(const json& body) {
  std::string user = body.is_object() ? body.value("user", std::string()) : std::string();
  return Bounded(user, 64);
}

}  // namespace

ConsoleApi::ConsoleApi(AccessPolicy policy, std::uint64_t uploadLimit, Fleet& fleet,
                       PackageStore& packages, Jobs& jobs, History& history, EventBus& events)
    : policy_(std::move(policy)),
      uploadLimit_(uploadLimit),
      fleet_(fleet),
      packages_(packages),
      jobs_(jobs),
      history_(history),
      events_(events) {}

// Returns a refusing response, or nullopt to let the request go on; for an upload it also sets
// uploadFile, where the body goes, and uploadLimit, its largest size.
std::optional<HttpResponse> ConsoleApi::Screen(const HttpRequest& request, std::string& uploadFile,
                                               std::uint64_t& uploadLimit) {
  RequestFacts facts;
  facts.method = request.method;
  facts.host = request.Header("host");
  facts.origin = request.Header("origin");
  facts.fetchSite = request.Header("sec-fetch-site");
  facts.authorization = request.Header("authorization");
  facts.cookie = request.Header("cookie");
  // Only the page's first address carries the token in the query.
  if (request.path == "/") facts.queryToken = request.Query("token");
  const AccessVerdict verdict = CheckAccess(policy_, facts);
  // The help page is only for non-API GETs; API calls and other methods are refused with the JSON
  // error below.
  if (verdict.status == 401 && !IsApi(request.path) && request.method == "GET") {
    // A person at a browser gets a page that tells how to get in.
    HttpResponse page;
    page.status = 401;
    const Asset* asset = FindAsset("/token.html");
    page.contentType = asset->contentType;
    page.body = std::string(asset->bytes);
    return page;
  }
  // A status of 0 means access is granted; any other status refuses with the policy's reason.
  if (verdict.status != 0) return Error(verdict.status, verdict.reason);

  // Non-API paths get no parts, so none of the upload branches can match them.
  const std::vector<std::string> parts =
      IsApi(request.path) ? Parts(request.path) : std::vector<std::string>{};
  if (request.method == "POST" && parts.size() == 1 && parts[0] == "packages") {
    bool ok = false;
    const UploadRequest upload = UploadOf(request, ok);
    // An unknown kind is refused here, before any of the body is stored.
    if (!ok) return Error(400, "kind must be description, container or program");
    std::string id;
    if (std::string error = packages_.BeginUpload(upload, id, uploadFile); !error.empty()) {
      return Error(400, error);
    }
    // Description uploads have their own fixed limit; containers and programs get the limit the
    // console was configured with.
    uploadLimit = upload.kind == PackageKind::kDescription ? kDescriptionLimit : uploadLimit_;
  } else if (request.method == "PUT" && parts.size() == 3 && parts[0] == "packages" &&
             parts[2] == "data") {
    if (std::string error = packages_.BeginData(parts[1], uploadFile); !error.empty()) {
      return Error(404, error);
    }
    uploadLimit = uploadLimit_;
  } else if (request.method == "PUT" && parts.size() == 3 && parts[0] == "packages" &&
             parts[2] == "signature") {
    if (std::string error = packages_.BeginSignature(parts[1], uploadFile); !error.empty()) {
      // When the package exists the refusal is a 400, otherwise a 404.
      return Error(packages_.Find(parts[1]) ? 400 : 404, error);
    }
    uploadLimit = kSignatureLimit;
  }
  // Requests that are not uploads, and uploads that were set up, go on with no response.
  return std::nullopt;
}

HttpResponse ConsoleApi::Handle(HttpRequest& request) {
  HttpResponse response = Route(request);
  // The page's address with the token hands it over as a cookie, then
  // drops it from the address bar.
  if (request.path == "/" && !request.Query("token").empty()) {
    // Whatever Route produced is replaced, body included; the cookie applies to the whole site
    // (Path=/), is hidden from page scripts (HttpOnly) and is not sent on cross-site requests
    // (SameSite=Strict).
    response.status = 303;
    response.headers.push_back({"Location", "/"});
    response.headers.push_back({"Set-Cookie", std::string(kTokenCookie) + "=" +
                                                  request.Query("token") +
                                                  "; Path=/; HttpOnly; SameSite=Strict"});
    response.body.clear();
  }
  return response;
}

// One snapshot for the page: every server entry, plus whether a refresh is running and the fleet's
// refresh time.
std::string ConsoleApi::ServersJson() const {
  json list = json::array();
  for (const ServerEntry& s : fleet_.Servers()) list.push_back(ServerJson(s));
  return CompactJson({{"servers", list},
                      {"refreshing", fleet_.Refreshing()},
                      {"refreshedAt", fleet_.RefreshedAt()}}) +
         "\n";
}

// Answers with a stream instead of a body: the callback keeps sending bus events by name until
// sink.Stopping() or a failed send ends it.
HttpResponse ConsoleApi::Events(const HttpRequest&) {
  HttpResponse response;
  response.events = [this](EventSink& sink) {
    // The read position is taken before the hello snapshot, so an event published while the
    // snapshot is built is still read afterwards rather than lost; the page may see it twice.
    std::uint64_t next = events_.Next();
    // The page starts from a whole picture; after that, changes.
    if (!sink.Send("hello", CompactJson({{"jobs", jobs_.List()}}))) return;
    auto lastPing = std::chrono::steady_clock::now();
    while (!sink.Stopping()) {
      bool lost = false;
      // Read waits at most a second, so Stopping and the ping timer are checked at least that
      // often even when no events come; lost makes the callback resend the whole job list as a new
      // hello.
      for (const Event& event : events_.Read(next, std::chrono::seconds(1), lost)) {
        if (!sink.Send(event.name, event.data)) return;
      }
      if (lost && !sink.Send("hello", CompactJson({{"jobs", jobs_.List()}}))) return;
      // A ping goes out once 15 seconds have passed since the last one, whether or not events were
      // sent; a failed ping ends the stream.
      if (std::chrono::steady_clock::now() - lastPing > std::chrono::seconds(15)) {
        if (!sink.Ping()) return;
        lastPing = std::chrono::steady_clock::now();
      }
    }
  };
  return response;
}

// Paths outside the prefix are static assets; API calls are matched on parts[0], then on part
// count and method, and any combination not matched falls through to the final 404.
HttpResponse ConsoleApi::Route(HttpRequest& request) {
  const std::string& method = request.method;
  if (!IsApi(request.path)) {
    if (method != "GET" && method != "HEAD") return Error(405, "method not allowed");
    // Only "/" is mapped, to index.html; other paths are looked up as given, and HEAD gets the
    // same body as GET here.
    const Asset* asset = FindAsset(request.path == "/" ? "/index.html" : request.path);
    if (asset == nullptr) return Error(404, "not found");
    HttpResponse response;
    response.contentType = asset->contentType;
    response.body = std::string(asset->bytes);
    return response;
  }
  const std::vector<std::string> parts = Parts(request.path);
  const std::string& what = parts[0];
  json body;
  // An empty body stays JSON null, so handlers test is_object before reading fields; a body that
  // does not parse is refused for every API call, including those that ignore it.
  if (!request.body.empty()) {
    // With no callback and exceptions turned off, bad JSON gives a discarded value instead of
    // throwing.
    body = json::parse(request.body, nullptr, false);
    if (body.is_discarded()) return Error(400, "the request body is not JSON");
  }

  if (what == "servers") {
    if (parts.size() == 1 && method == "GET") {
      HttpResponse response;
      response.body = ServersJson();
      return response;
    }
    if (parts.size() == 1 && method == "POST") {
      if (!body.is_object() || !body.contains("address") || !body["address"].is_string()) {
        return Error(400, "{\"address\": \"HOST[:PORT]\"} expected");
      }
      const std::string error = fleet_.AddAddress(body["address"].get<std::string>());
      // A non-empty text from AddAddress is the reason for a 400.
      return error.empty() ? Json(202, {{"added", true}}) : Error(400, error);
    }
    if (parts.size() == 2 && method == "DELETE") {
      const std::string error = fleet_.Remove(parts[1]);
      // A refusal from the fleet is answered 409, a conflict, not 404.
      return error.empty() ? Json(200, {{"removed", parts[1]}}) : Error(409, error);
    }
    // Because "refresh" is only matched with POST, a DELETE of servers/refresh reaches the branch
    // above and is handled as removing a server of that id.
    if (parts.size() == 2 && parts[1] == "refresh" && method == "POST") {
      fleet_.RefreshSoon();
      return Json(202, {{"refreshing", true}});
    }
    if (parts.size() == 3 && parts[2] == "scan" && method == "POST") {
      std::size_t found = 0;
      const std::string error = fleet_.Scan(parts[1], 2000, found);
      return error.empty() ? Json(200, {{"found", found}}) : Error(502, error);
    }
  }

  if (what == "packages") {
    if (parts.size() == 1 && method == "GET") {
      json list = json::array();
      for (const StoredPackage& p : packages_.List()) list.push_back(PackageJson(p));
      return Json(200, list);
    }
    if (parts.size() == 1 && method == "POST") {
      bool ok = false;
      // ok is not checked here; Screen refuses an unknown kind on this same path. The package id
      // is the stem of the file the body was stored in, e.g. "/x/p12.bin" gives "p12".
      const UploadRequest upload = UploadOf(request, ok);
      const std::string id = std::filesystem::path(request.uploadedFile).stem().string();
      StoredPackage stored;
      if (std::string error = packages_.FinishUpload(id, upload, stored); !error.empty()) {
        return Error(400, error);
      }
      return Json(201, PackageJson(stored));
    }
    if (parts.size() == 2 && method == "GET") {
      const std::optional<StoredPackage> stored = packages_.Find(parts[1]);
      return stored ? Json(200, PackageJson(*stored)) : Error(404, "no such package");
    }
    if (parts.size() == 2 && method == "DELETE") {
      return packages_.Remove(parts[1]) ? Json(200, {{"deleted", parts[1]}})
                                        : Error(404, "no such package");
    }
    if (parts.size() == 3 && parts[2] == "data" && method == "PUT") {
      StoredPackage stored;
      if (std::string error = packages_.FinishData(parts[1], stored); !error.empty()) {
        return Error(400, error);
      }
      return Json(200, PackageJson(stored));
    }
    if (parts.size() == 3 && parts[2] == "signature" && method == "PUT") {
      StoredPackage stored;
      if (std::string error = packages_.FinishSignature(parts[1], stored); !error.empty()) {
        return Error(400, error);
      }
      return Json(200, PackageJson(stored));
    }
  }

  if (what == "jobs") {
    if (parts.size() == 1 && method == "GET") return Json(200, jobs_.List());
    if (parts.size() == 1 && method == "POST") {
      if (!body.is_object()) return Error(400, "a JSON object expected");
      JobRequest job;
      // value() throws json::exception when a field is present with the wrong type, e.g.
      // "parallel": "8"; missing fields take the defaults, parallel 4 before Jobs::Start clamps it
      // to 1..64.
      try {
        job.package = body.value("package", std::string());
        job.device = body.value("device", std::string());
        job.servers = body.value("servers", std::vector<std::string>());
        job.parallel = body.value("parallel", 4u);
      } catch (const json::exception&) {
        return Error(400, "package, device (texts), servers (a list of ids), parallel (a number)");
      }
      job.user = Who(body);
      job.remote = request.remote;
      std::string id;
      if (std::string error = jobs_.Start(job, id); !error.empty()) return Error(400, error);
      bool found = false;
      return Json(201, jobs_.Get(id, found));
    }
    if (parts.size() == 2 && method == "GET") {
      bool found = false;
      json job = jobs_.Get(parts[1], found);
      return found ? Json(200, job) : Error(404, "no such job");
    }
    if (parts.size() == 3 && parts[2] == "retry" && method == "POST") {
      std::string id;
      // Retry makes a job with a new id; the answer is that new job, and a refusal is 409.
      if (std::string error = jobs_.Retry(parts[1], Who(body), request.remote, id);
          !error.empty()) {
        return Error(409, error);
      }
      bool found = false;
      return Json(201, jobs_.Get(id, found));
    }
    if (parts.size() == 3 && parts[2] == "cancel" && method == "POST") {
      std::size_t cancelled = 0;
      const std::string error = jobs_.CancelWaiting(parts[1], cancelled);
      return error.empty() ? Json(200, {{"cancelled", cancelled}}) : Error(404, error);
    }
    if (parts.size() == 3 && parts[2] == "reboot" && method == "POST") {
      std::vector<std::pair<std::string, std::string>> results;
      if (std::string error = jobs_.RebootNeeded(parts[1], Who(body), request.remote, results);
          !error.empty()) {
        return Error(409, error);
      }
      json list = json::array();
      for (const auto& [server, error] : results) {
        // A server whose reboot succeeded gets null as its error, not an empty text.
        list.push_back({{"server", server}, {"error", error.empty() ? json() : json(error)}});
      }
      return Json(200, {{"reboots", list}});
    }
    if (parts.size() == 5 && parts[2] == "targets" && parts[4] == "cancel" && method == "POST") {
      const std::string& index = parts[3];
      // The index must be 1 to 6 digits, so std::stoul can neither throw nor overflow here; the
      // largest value accepted is 999999, and Jobs::Cancel checks it against the job's targets.
      if (index.empty() || index.size() > 6 ||
          index.find_first_not_of("0123456789") != std::string::npos) {
        return Error(400, "a target number expected");
      }
      const std::string error = jobs_.Cancel(parts[1], std::stoul(index));
      return error.empty() ? Json(200, {{"cancelled", true}}) : Error(409, error);
    }
  }

  if (what == "reboot" && parts.size() == 1 && method == "POST") {
    // value with a null default lets is_string refuse a missing or non-text field without
    // throwing, e.g. {"server": 3, "device": "d"} is refused.
    if (!body.is_object() || !body.value("server", json()).is_string() ||
        !body.value("device", json()).is_string()) {
      return Error(400, "{\"server\": ID, \"device\": DEVICE} expected");
    }
    // The two fields convert to text implicitly; their types were checked above.
    const std::string error =
        jobs_.Reboot(body["server"], body["device"], Who(body), request.remote);
    return error.empty() ? Json(200, {{"result", "reboot requested"}}) : Error(502, error);
  }

  if (what == "history" && parts.size() == 1 && method == "GET") {
    HttpResponse response = Json(200, history_.All());
    // download=1 adds Content-Disposition so a browser saves the same JSON as a file instead of
    // showing it.
    if (request.Query("download") == "1") {
      response.headers.push_back(
          {"Content-Disposition", "attachment; filename=\"vorn-console-history.json\""});
    }
    return response;
  }

  if (what == "events" && parts.size() == 1 && method == "GET") return Events(request);

  // Also reached by a known first part with a method or part count not handled above.
  return Error(404, "no such API call");
}

}  // namespace vornctl::console
