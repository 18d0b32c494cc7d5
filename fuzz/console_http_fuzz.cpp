// Arbitrary bytes as one connection to the console's HTTP server (in this
// process, on loopback): the header's admission, the route table's access
// rules, the bodies and the JSON calls behind them. Whatever arrives, the
// server answers with a whole HTTP answer (or none, for bytes that are no
// request), never with a failed handler (500), a JSON answer is JSON, and
// the connection ends once the client has sent everything.
//
// "Host: console" names the console, and "@package" and "@job" in the
// request stand for a stored package and a finished job, so that the inputs
// can reach what lies behind them. Calls that would contact a server (a
// scan, a reboot) are admitted but not carried out: nothing leaves loopback.

// Boost 1.74's asio uses std::exchange without including <utility> itself.
#include <utility>
// clang-format off
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
// clang-format on
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "tools/console/api.h"

namespace {

using namespace vornctl::console;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

CInstallOutcome FailAtOnce(const ServerLink&, const std::string&, const Package&,
                           const InstallProgressCallback&, FollowControl&) {
  CInstallOutcome outcome;
  outcome.result = CInstallOutcome::kUnreachable;
  outcome.text = "no such server";
  return outcome;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (to.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The console's handler, with the placeholders filled in and every call
// that would reach a server answered without it.
class Sandbox : public HttpHandler {
 public:
  explicit Sandbox(ConsoleApi& api) : api_(api) {}
  Admission Admit(HttpRequest& request) override {
    ReplaceAll(request.target, "@package", package);
    ReplaceAll(request.path, "@package", package);
    ReplaceAll(request.target, "@job", job);
    ReplaceAll(request.path, "@job", job);
    Admission admission = api_.Admit(request);
    if (!admission.handle) return admission;
    if (EndsWith(request.path, "/scan") || EndsWith(request.path, "/reboot")) {
      admission.handle = [](HttpRequest&) {
        HttpResponse response;
        response.status = 202;
        response.body = "{}\n";
        return response;
      };
      return admission;
    }
    admission.handle = [this, handle = std::move(admission.handle)](HttpRequest& filled) {
      ReplaceAll(filled.body, "@package", package);
      ReplaceAll(filled.body, "@job", job);
      return handle(filled);
    };
    return admission;
  }

  std::string package;
  std::string job;

 private:
  ConsoleApi& api_;
};

// Everything the console is made of; made once, never destroyed (its
// threads serve until the process ends).
struct Console {
  Console()
      : dir(std::filesystem::temp_directory_path() /
            ("console_http_fuzz." + std::to_string(getpid()))),
        fleet([] {
          FleetOptions options;
          options.discover = false;
          options.refreshSeconds = 0;
          return options;
        }()),
        packages((dir / "store").string()),
        history((dir / "history.jsonl").string()),
        jobs(fleet, packages, history, events, FailAtOnce),
        api(Policy(), 64 * 1024, fleet, packages, jobs, history, events),
        sandbox(api),
        server(sandbox, Limits()) {
    for (int i = 1; i <= 3; ++i) {
      ServerEntry entry;
      entry.id = "198.51.100." + std::to_string(i) + ":13217";
      entry.link.address = entry.id;
      fleet.Insert(entry);
    }
    server.Listen("127.0.0.1", 0);
    api.SetHostNames({"console", "127.0.0.1:" + std::to_string(server.Port())});
    serving = std::thread([this] { server.Run(false); });
  }
  static AccessPolicy Policy() {
    AccessPolicy policy;
    policy.requireToken = true;
    policy.token = kToken;
    return policy;
  }
  static HttpLimits Limits() {
    HttpLimits limits;
    limits.headerTime = std::chrono::milliseconds(2000);
    limits.bodyTime = std::chrono::milliseconds(2000);
    limits.uploadPieceTime = std::chrono::milliseconds(2000);
    limits.writeTime = std::chrono::milliseconds(2000);
    return limits;
  }

  std::filesystem::path dir;
  EventBus events;
  Fleet fleet;
  PackageStore packages;
  History history;
  Jobs jobs;
  ConsoleApi api;
  Sandbox sandbox;
  HttpServer server;
  std::thread serving;
};

// Sends the bytes, ends the sending side and reads until the server closes.
std::string Exchange(std::uint16_t port, const std::string& bytes) {
  net::io_context ioc;
  tcp::socket socket(ioc);
  boost::system::error_code ec;
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
  if (ec) std::abort();
  net::write(socket, net::buffer(bytes), ec);
  socket.shutdown(tcp::socket::shutdown_send, ec);
  std::string answer;
  net::read(socket, net::dynamic_buffer(answer), ec);
  return answer;
}

std::string Field(const std::string& answer, const std::string& name) {
  const std::size_t at = answer.find("\"" + name + "\":\"");
  if (at == std::string::npos) return std::string();
  const std::size_t from = at + name.size() + 4;
  return answer.substr(from, answer.find('"', from) - from);
}

Console& TheConsole() {
  static Console* console = [] {
    auto* made = new Console();
    const std::string head = " HTTP/1.1\r\nHost: console\r\nAuthorization: Bearer " +
                             std::string(kToken) + "\r\nConnection: close\r\n";
    made->sandbox.package =
        Field(Exchange(made->server.Port(), "POST /api/v1/packages?kind=program&name=s.exe" + head +
                                                "Content-Length: 2\r\n\r\nMZ"),
              "id");
    const std::string body = "{\"package\":\"" + made->sandbox.package +
                             "\",\"device\":\"d\",\"servers\":[\"198.51.100.1:13217\"]}";
    made->sandbox.job =
        Field(Exchange(made->server.Port(), "POST /api/v1/jobs" + head + "Content-Length: " +
                                                std::to_string(body.size()) + "\r\n\r\n" + body),
              "id");
    made->jobs.Wait();
    if (made->sandbox.package.empty() || made->sandbox.job.empty()) std::abort();
    // The packages and the history the run made.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(console->dir, ignored);
    });
    return made;
  }();
  return *console;
}

// The first answer: a status the console gives, and JSON where it says so.
// An answer cut off by the connection's end (after bytes that were no
// request) tells nothing.
void CheckAnswer(const std::string& bytes, const std::string& answer) {
  std::size_t at = 0;
  for (;;) {
    if (at == answer.size()) return;
    http::response_parser<http::string_body> parser;
    parser.eager(true);
    parser.body_limit(64 * 1024 * 1024);
    // A HEAD answer announces a body it does not send.
    parser.skip(bytes.rfind("HEAD ", 0) == 0);
    beast::error_code ec;
    while (!parser.is_done()) {
      const std::size_t used = parser.put(net::buffer(answer.data() + at, answer.size() - at), ec);
      at += used;
      if (parser.is_done()) break;
      if (ec && ec != http::error::need_more) std::abort();
      if (at == answer.size()) {
        // The end of the connection ends a body without a length (an event
        // stream); anything else is cut off.
        parser.put_eof(ec);
        if (ec) return;
        break;
      }
      if (used == 0) std::abort();
    }
    const unsigned status = parser.get().result_int();
    if (status == 100) continue;
    if (status < 200 || status >= 600 || status == 500) std::abort();
    const std::string type(parser.get()[http::field::content_type]);
    if (type == "application/json" && !parser.get().body().empty() &&
        nlohmann::json::parse(parser.get().body(), nullptr, false).is_discarded()) {
      std::abort();
    }
    return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Console& console = TheConsole();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  CheckAnswer(bytes, Exchange(console.server.Port(), bytes));
  return 0;
}
