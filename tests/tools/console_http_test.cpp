// The console's HTTP side over the wire: the route table's access rules,
// values that could reach a header, HEAD, stops while work runs, slow
// clients, and memory and threads after many refusals and finished jobs.
#include <gtest/gtest.h>
#include <unistd.h>

// Boost 1.74's asio uses std::exchange without including <utility> itself.
#include <utility>
// clang-format off
#include <boost/asio.hpp>
// clang-format on
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "install/package_description.h"
#include "tests/tools/console_results.h"
#include "tools/console/api.h"

namespace {

using namespace vornctl::console;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// AddressSanitizer keeps freed memory in quarantine, ThreadSanitizer the
// state and shadow of ended threads: resident memory says nothing there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentMemoryTells = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kResidentMemoryTells = false;
#else
constexpr bool kResidentMemoryTells = true;
#endif
#else
constexpr bool kResidentMemoryTells = true;
#endif

const std::string kConsoleToken = "0123456789abcdef0123456789abcdef";

long ProcStatus(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
  }
  return -1;
}

// Sends the bytes and reads the answer until the server closes.
std::string Exchange(std::uint16_t port, const std::string& request) {
  net::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  boost::system::error_code ec;
  net::write(socket, net::buffer(request), ec);
  // The request is all there is: a body shorter than announced ends here.
  socket.shutdown(tcp::socket::shutdown_send, ec);
  std::string answer;
  net::read(socket, net::dynamic_buffer(answer), ec);
  return answer;
}

int StatusOf(const std::string& answer) {
  return answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0;
}

// A target that takes its time (all of it while gHold), and gives up when
// the console stops.
std::atomic<bool> gGiveUp{false};
std::atomic<bool> gHold{false};
CInstallOutcome SlowInstall(const ServerLink&, const std::string&, const vornctl::console::Package&,
                            const InstallProgressCallback&, FollowControl&) {
  for (int i = 0; (i < 80 || gHold) && !gGiveUp; ++i) std::this_thread::sleep_for(milliseconds(10));
  CInstallOutcome outcome;
  outcome.result = gGiveUp ? CInstallOutcome::kAborted : CInstallOutcome::kInstalled;
  return outcome;
}

struct Console {
  explicit Console(bool remote, HttpLimits limits = HttpLimits())
      : dir(std::filesystem::temp_directory_path() /
            ("console_http." + std::to_string(getpid()) + "." + std::to_string(++serial))),
        fleet([] {
          FleetOptions options;
          options.discover = false;
          return options;
        }()),
        packages((dir / "store").string()),
        history((dir / "history.jsonl").string()),
        jobs(fleet, packages, history, events, SlowInstall),
        api(Policy(remote), 1 << 20, fleet, packages, jobs, history, events),
        server(api, limits) {
    gGiveUp = false;
    gHold = false;
    server.Listen("127.0.0.1", 0);
    port = server.Port();
    host = "127.0.0.1:" + std::to_string(port);
    api.SetHostNames({host});
    serving = std::thread([this] { server.Run(false); });
  }
  ~Console() {
    gGiveUp = true;
    server.Stop();
    if (serving.joinable()) serving.join();
    jobs.Stop(milliseconds(1500));
    std::filesystem::remove_all(dir);
  }
  static AccessPolicy Policy(bool remote) {
    AccessPolicy policy;
    policy.requireToken = remote;
    policy.token = kConsoleToken;
    return policy;
  }
  std::string Request(const std::string& method, const std::string& target,
                      const std::string& extra = "", const std::string& body = "") {
    return Exchange(
        port, method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n" +
                  extra +
                  (body.empty() ? "" : "Content-Length: " + std::to_string(body.size()) + "\r\n") +
                  "\r\n" + body);
  }
  void AddServers(int n) {
    for (int i = 0; i < n; ++i) {
      ServerEntry entry;
      entry.id = "198.51.100." + std::to_string(i + 1) + ":13217";
      entry.link.address = entry.id;
      fleet.Insert(entry);
    }
  }
  std::string Package() {
    const std::string answer = Request("POST", "/api/v1/packages?kind=program&name=s.exe", "", "x");
    EXPECT_EQ(StatusOf(answer), 201) << answer;
    return packages.List().front().id;
  }

  static inline int serial = 0;
  std::filesystem::path dir;
  EventBus events;
  Fleet fleet;
  PackageStore packages;
  History history;
  Jobs jobs;
  ConsoleApi api;
  HttpServer server;
  std::uint16_t port = 0;
  std::string host;
  std::thread serving;
};

// The pattern's {names} filled with something plausible.
std::string Filled(const std::string& pattern) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{') {
      const std::size_t end = pattern.find('}', i);
      out += pattern.substr(i + 1, end - i - 1) == "index" ? "0" : "x1";
      i = end;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

TEST(ConsoleHttp, EveryRouteNeedsTheTokenOffLoopback) {
  Console console(true);
  for (const Route& route : ConsoleApi::Routes()) {
    const std::string target = Filled(route.pattern);
    for (const std::string& extra :
         {std::string(), "Cookie: vorn_console_token=" + kConsoleToken + "0\r\n",
          std::string("Authorization: Bearer wrong\r\n")}) {
      const std::string answer = console.Request(route.method, target, extra);
      EXPECT_EQ(StatusOf(answer), 401) << route.method << " " << target << " " << extra;
    }
    if (std::string(route.method) == "GET" && target != "/api/v1/events") {
      const std::string answer =
          console.Request("GET", target, "Authorization: Bearer " + kConsoleToken + "\r\n");
      EXPECT_NE(StatusOf(answer), 401) << target;
    }
  }
  // Unknown paths tell nothing without the token either.
  EXPECT_EQ(StatusOf(console.Request("GET", "/api/v1/nothing")), 401);
}

TEST(ConsoleHttp, NothingFromARequestReachesAHeader) {
  Console console(false);
  const std::string cases[] = {
      "/?token=abc%0d%0aSet-Cookie:%20planted=1",
      "/?token=abc%0aX-Planted:%201",
      "/?token=" + kConsoleToken + "%0d%0aX-Planted:%201",
      "/?token=planted",
  };
  for (const std::string& target : cases) {
    const std::string answer = console.Request("GET", target);
    EXPECT_EQ(StatusOf(answer), 303) << target;
    EXPECT_EQ(answer.find("planted"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("Planted"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("Set-Cookie"), std::string::npos) << answer;
  }
  // The console's own token becomes the cookie.
  const std::string answer = console.Request("GET", "/?token=" + kConsoleToken);
  EXPECT_NE(answer.find("Set-Cookie: vorn_console_token=" + kConsoleToken + ";"),
            std::string::npos);
}

// A handler that puts the request's ?v= into a header, as a careless route would.
class EchoHandler : public HttpHandler {
 public:
  Admission Admit(HttpRequest&) override {
    Admission admission;
    admission.handle = [](HttpRequest& request) {
      HttpResponse response;
      response.headers.push_back({"X-Echo", request.Query("v")});
      response.body = "{}";
      return response;
    };
    return admission;
  }
};

TEST(ConsoleHttp, TheServerRefusesAnUnsafeHeaderValue) {
  EchoHandler handler;
  HttpServer server(handler);
  server.Listen("127.0.0.1", 0);
  std::thread serving([&] { server.Run(false); });
  const struct {
    const char* v;
    int status;
  } cases[] = {{"plain", 200},
               {"a%0d%0aX-Planted:%201", 500},
               {"a%0aX-Planted:%201", 500},
               {"a%0d", 500},
               {"a%00b", 500},
               {"tab%09ok", 200}};
  for (const auto& c : cases) {
    const std::string answer =
        Exchange(server.Port(), std::string("GET /?v=") + c.v +
                                    " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(StatusOf(answer), c.status) << c.v;
    EXPECT_EQ(answer.find("X-Planted"), std::string::npos) << answer;
  }
  server.Stop();
  serving.join();
}

TEST(ConsoleHttp, HeadTellsTheLengthAndSendsNoBody) {
  Console console(false);
  for (const char* target : {"/", "/api/v1/servers", "/api/v1/events"}) {
    const std::string answer = console.Request("HEAD", target);
    EXPECT_EQ(StatusOf(answer), 200) << target;
    const std::size_t end = answer.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(answer.size(), end + 4) << target << ": " << answer;
  }
  const std::string head = console.Request("HEAD", "/");
  const std::string get = console.Request("GET", "/");
  const std::size_t at = head.find("Content-Length: ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(std::atol(head.c_str() + at + 16),
            static_cast<long>(get.size() - get.find("\r\n\r\n") - 4));
}

// Reads from the socket until `text` has arrived; false after two seconds.
bool ReadUntil(tcp::socket& socket, std::string& got, const std::string& text) {
  const Clock::time_point until = Clock::now() + std::chrono::seconds(2);
  while (got.find(text) == std::string::npos && Clock::now() < until) {
    char piece[4096];
    boost::system::error_code ec;
    if (socket.available(ec) == 0) {
      std::this_thread::sleep_for(milliseconds(5));
      continue;
    }
    const std::size_t n = socket.read_some(net::buffer(piece), ec);
    if (ec) return false;
    got.append(piece, n);
  }
  return got.find(text) != std::string::npos;
}

TEST(ConsoleHttp, TheEventStreamCarriesEveryEventAsOneFrame) {
  Console console(false);
  net::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), console.port));
  net::write(socket,
             net::buffer("GET /api/v1/events HTTP/1.1\r\nHost: " + console.host + "\r\n\r\n"));
  std::string got;
  ASSERT_TRUE(ReadUntil(socket, got, "event: hello\ndata: {\"jobs\":[]}\n\n")) << got;
  console.events.Publish("fleet", "{}");
  console.events.Publish("target", "{\"a\":\"x\"}\r\nevent: planted");
  ASSERT_TRUE(ReadUntil(socket, got, "event: fleet\ndata: {}\n\n")) << got;
  ASSERT_TRUE(ReadUntil(socket, got, "event: target\ndata: {\"a\":\"x\"}  event: planted\n\n"))
      << got;
  EXPECT_EQ(got.find("\nevent: planted"), std::string::npos);
}

TEST(ConsoleHttp, AnUploadThatWaitsForLeaveGetsItOnceAdmitted) {
  Console console(false);
  net::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), console.port));
  net::write(socket,
             net::buffer("POST /api/v1/packages?kind=program&name=s.exe HTTP/1.1\r\nHost: " +
                         console.host + "\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n"));
  std::string got;
  ASSERT_TRUE(ReadUntil(socket, got, "HTTP/1.1 100 Continue\r\n\r\n")) << got;
  net::write(socket, net::buffer("abc", 3));
  EXPECT_TRUE(ReadUntil(socket, got, "HTTP/1.1 201 ")) << got;
}

// Sends a request whose body goes as it is or in chunks of odd sizes, the
// bytes on the wire in pieces of odd sizes, some of them apart in time: the
// console reads them as they come, with the header's end, a chunk line or
// a block cut anywhere. The answer, once the console closes.
std::string SendInPieces(const Console& console, const std::string& method,
                         const std::string& target, const std::string& body, bool chunked) {
  std::string wire = method + " " + target + " HTTP/1.1\r\nHost: " + console.host +
                     "\r\nConnection: close\r\n" +
                     (chunked ? std::string("Transfer-Encoding: chunked\r\n")
                              : "Content-Length: " + std::to_string(body.size()) + "\r\n") +
                     "\r\n";
  if (chunked) {
    static const std::size_t kChunks[] = {1, 65536, 3, 70001, 4096, 131073};
    for (std::size_t at = 0, i = 0; at < body.size(); ++i) {
      const std::size_t n = std::min(kChunks[i % 6], body.size() - at);
      char line[32];
      std::snprintf(line, sizeof line, "%zx\r\n", n);
      wire += line + body.substr(at, n) + "\r\n";
      at += n;
    }
    wire += "0\r\n\r\n";
  } else {
    wire += body;
  }
  net::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), console.port));
  socket.set_option(tcp::no_delay(true));
  static const std::size_t kPieces[] = {1, 4093, 65537, 7, 131071, 100};
  for (std::size_t at = 0, i = 0; at < wire.size(); ++i) {
    const std::size_t n = std::min(kPieces[i % 6], wire.size() - at);
    net::write(socket, net::buffer(wire.data() + at, n));
    at += n;
    if (i % 2 == 0) std::this_thread::sleep_for(milliseconds(3));
  }
  std::string answer;
  boost::system::error_code ec;
  net::read(socket, net::dynamic_buffer(answer), ec);
  return answer;
}

nlohmann::json BodyOf(const std::string& answer) {
  const std::size_t end = answer.find("\r\n\r\n");
  return nlohmann::json::parse(end == std::string::npos ? "" : answer.substr(end + 4), nullptr,
                               false);
}

// However an upload's bytes arrive, the package holds exactly them, and the
// digest taken while they arrived is the one the console's next start
// checks the files against (else the package would be dropped then).
TEST(ConsoleHttp, AnUploadInOddPiecesKeepsItsBytesAndItsDigest) {
  std::string bytes(300 * 1024 + 17, '\0');
  std::uint32_t x = 12345;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  CPackageDescription description;
  description.Name = description.FileName = "calib.bin";
  description.PackageType = CPackageDescription::kTypeNotInstallable;
  const std::string mkiPath = testing::TempDir() + "/console_pieces.mki";
  ASSERT_TRUE(description.WriteFile(mkiPath));
  std::ifstream mkiIn(mkiPath, std::ios::binary);
  const std::string mki(std::istreambuf_iterator<char>(mkiIn), {});

  struct Case {
    const char* what;
    const char* kind;  // "description": the bytes are its data file
    bool chunked;
    const char* signature;  // empty: none
    bool signatureFirst;
  };
  const Case cases[] = {
      {"a program", "program", false, "", false},
      {"a program in chunks", "program", true, "", false},
      {"a container in chunks", "container", true, "", false},
      {"a description's data in chunks, signed before", "description", true, "sig", true},
      {"a description's data, signed after", "description", false, "sig", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Console console(false);
    const std::string kind = c.kind;
    std::string id, answer;
    if (kind == "description") {
      id = BodyOf(console.Request("POST", "/api/v1/packages?kind=description", "", mki))
               .value("id", "");
      ASSERT_FALSE(id.empty());
      if (c.signatureFirst) {
        answer = console.Request("PUT", "/api/v1/packages/" + id + "/signature", "", c.signature);
        ASSERT_EQ(StatusOf(answer), 200) << answer;
      }
      answer = SendInPieces(console, "PUT", "/api/v1/packages/" + id + "/data", bytes, c.chunked);
      ASSERT_EQ(StatusOf(answer), 200) << answer;
    } else {
      answer = SendInPieces(console, "POST",
                            "/api/v1/packages?kind=" + kind + "&name=tool.exe&entry=setup.exe",
                            bytes, c.chunked);
      ASSERT_EQ(StatusOf(answer), 201) << answer;
      id = BodyOf(answer).value("id", "");
    }
    if (*c.signature != '\0' && !c.signatureFirst) {
      answer = console.Request("PUT", "/api/v1/packages/" + id + "/signature", "", c.signature);
      ASSERT_EQ(StatusOf(answer), 200) << answer;
    }
    const std::string digest = BodyOf(answer).value("digest", "");
    EXPECT_EQ(digest.size(), 64u) << answer;
    std::ifstream stored(console.dir / "store" / "packages" / id / "data", std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(stored), {}) == bytes);

    PackageStore reopened((console.dir / "store").string());
    EXPECT_TRUE(reopened.Dropped().empty());
    const std::optional<StoredPackage> found = reopened.Find(id);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->digest, digest);
    EXPECT_EQ(found->dataBytes, bytes.size());
    EXPECT_EQ(console.packages.UploadsUnderWay(), 0u);
  }
}

// Stop while 50 targets install, one more page follows the events and a
// scan waits on a server that never answers: everything ends within 2 s,
// and the objects go in order (ASan builds catch any touch after that).
TEST(ConsoleHttp, StopWhileWorkRunsEndsQuickly) {
  net::io_context silentIo;
  tcp::acceptor silent(silentIo, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  tcp::socket held(silentIo);
  Clock::time_point stopped;
  {
    Console console(false);
    console.AddServers(60);
    const std::string silentId = "127.0.0.1:" + std::to_string(silent.local_endpoint().port());
    ASSERT_EQ(console.fleet.AddAddress(silentId).Text(), "");
    const std::string package = console.Package();
    nlohmann::json servers = nlohmann::json::array();
    for (int i = 0; i < 60; ++i) servers.push_back(console.fleet.Servers()[i].id);
    const std::string answer = console.Request(
        "POST", "/api/v1/jobs", "",
        nlohmann::json(
            {{"package", package}, {"device", "d"}, {"servers", servers}, {"parallel", 50}})
            .dump());
    ASSERT_EQ(StatusOf(answer), 201) << answer;
    const std::string scan = console.Request("POST", "/api/v1/servers/" + silentId + "/scan");
    EXPECT_EQ(StatusOf(scan), 202) << scan;
    silent.accept(held);
    std::thread page([&] { console.Request("GET", "/api/v1/events"); });
    std::this_thread::sleep_for(milliseconds(200));
    const Clock::time_point start = Clock::now();
    console.server.Stop();
    console.serving.join();
    page.join();
    gGiveUp = true;
    console.jobs.Stop(milliseconds(1500));
    stopped = Clock::now();
    EXPECT_LT(stopped - start, milliseconds(2000));
    EXPECT_EQ(console.server.Connections(), 0u);
    // The scan waits for its server; its end must find the jobs still there.
    held.close();
  }
}

// Every kind of client that holds a connection without finishing its
// request: a header a byte at a time, a JSON body that never comes whole, an
// upload that stalls, a page's event stream.
TEST(ConsoleHttp, SlowClientsCannotShutOutARealRequest) {
  const struct {
    const char* kind;
    std::string request;
  } kinds[] = {
      {"header", "GE"},
      {"body", "POST /api/v1/jobs HTTP/1.1\r\nHost: @\r\nContent-Length: 100\r\n\r\n{"},
      {"upload",
       "POST /api/v1/packages?kind=program&name=s.exe HTTP/1.1\r\nHost: @\r\n"
       "Content-Length: 1000\r\n\r\nMZ"},
      {"events", "GET /api/v1/events HTTP/1.1\r\nHost: @\r\n\r\n"},
  };
  for (const auto& kind : kinds) {
    HttpLimits limits;
    limits.connections = 64;
    limits.headerTime = milliseconds(3000);
    Console console(false, limits);
    std::string request = kind.request;
    if (const std::size_t at = request.find('@'); at != std::string::npos) {
      request.replace(at, 1, console.host);
    }
    net::io_context ioc;
    std::vector<tcp::socket> slow;
    for (int i = 0; i < 300; ++i) {
      slow.emplace_back(ioc);
      boost::system::error_code ec;
      slow.back().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), console.port), ec);
      if (!ec) net::write(slow.back(), net::buffer(request), ec);
    }
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_LE(console.server.Connections(), limits.connections) << kind.kind;
    for (int i = 0; i < 3; ++i) {
      const Clock::time_point start = Clock::now();
      const std::string answer = console.Request("GET", "/api/v1/servers");
      EXPECT_EQ(StatusOf(answer), 200) << kind.kind;
      EXPECT_LT(Clock::now() - start, milliseconds(1500)) << kind.kind;
    }
  }
}

TEST(ConsoleHttp, AGoneEventStreamFreesItsConnectionAtOnce) {
  Console console(false);
  net::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), console.port));
  net::write(socket,
             net::buffer("GET /api/v1/events HTTP/1.1\r\nHost: " + console.host + "\r\n\r\n"));
  std::string got;
  ASSERT_TRUE(ReadUntil(socket, got, "event: hello")) << got;
  EXPECT_EQ(console.server.Connections(), 1u);
  socket.close();
  const Clock::time_point until = Clock::now() + std::chrono::seconds(2);
  while (console.server.Connections() != 0 && Clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(console.server.Connections(), 0u);
}

// A chunk-size line that never ends: the console keeps a bounded part of it
// and ends the request, whether the body goes to memory or into a file.
TEST(ConsoleHttp, AChunkLineThatNeverEndsIsRefusedEarly) {
  Console console(false);
  const std::string line(256 * 1024, '1');
  for (const char* target : {"/api/v1/jobs", "/api/v1/packages?kind=program&name=s.exe"}) {
    const std::string answer = Exchange(
        console.port, std::string("POST ") + target + " HTTP/1.1\r\nHost: " + console.host +
                          "\r\nTransfer-Encoding: chunked\r\n\r\n" + line);
    EXPECT_EQ(StatusOf(answer), 400) << target << ": " << answer;
    EXPECT_NE(answer.find("chunk line"), std::string::npos) << answer;
  }
  // How much the console takes in before it lets go, as the sender counts it
  // (both sides' socket buffers included).
  net::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), console.port));
  net::write(socket, net::buffer("POST /api/v1/jobs HTTP/1.1\r\nHost: " + console.host +
                                 "\r\nTransfer-Encoding: chunked\r\n\r\n"));
  socket.non_blocking(true);
  const std::string piece(64 * 1024, 'a');
  std::size_t sent = 0;
  boost::system::error_code ec;
  const Clock::time_point until = Clock::now() + std::chrono::seconds(10);
  while (sent < (std::size_t{64} << 20) && Clock::now() < until) {
    const std::size_t n = socket.write_some(net::buffer(piece), ec);
    if (ec == net::error::would_block) {
      std::this_thread::sleep_for(milliseconds(1));
      continue;
    }
    if (ec) break;
    sent += n;
  }
  EXPECT_TRUE(ec && ec != net::error::would_block) << "still taking after " << sent << " bytes";
  EXPECT_LT(sent, std::size_t{24} << 20);
}

// Every number a call reads is checked whole before use: a value the type
// cannot hold, a fraction, a text or one out of range is a 400, never a
// conversion.
TEST(ConsoleHttp, HostileNumbersAreRefused) {
  Console console(false);
  console.AddServers(1);
  const std::string package = console.Package();
  const std::string server = console.fleet.Servers()[0].id;
  const auto job = [&](const std::string& extra) {
    return console.Request("POST", "/api/v1/jobs", "",
                           "{\"package\":\"" + package + "\",\"device\":\"d\",\"servers\":[\"" +
                               server + "\"]" + extra + "}");
  };
  for (const char* value : {"1e40", "-1e40", "-1", "1.5", "4.0", "\"3\"", "18446744073709551616",
                            "18446744073709551615", "9223372036854775808", "-9223372036854775808",
                            "0", "65", "null", "true", "[4]", "{}"}) {
    const std::string answer = job(std::string(",\"parallel\":") + value);
    EXPECT_EQ(StatusOf(answer), 400) << value << ": " << answer;
    EXPECT_NE(answer.find("parallel must be a whole number from 1 to 64"), std::string::npos)
        << answer;
  }
  const std::string user = job(",\"user\":5");
  EXPECT_EQ(StatusOf(user), 400) << user;
  EXPECT_NE(user.find("user must be a text"), std::string::npos) << user;
  for (const char* value : {"1", "64"}) {
    const std::string answer = job(std::string(",\"parallel\":") + value);
    EXPECT_EQ(StatusOf(answer), 201) << value << ": " << answer;
  }
  EXPECT_EQ(StatusOf(job("")), 201);
  // A stored record's number is read the same way.
  for (const nlohmann::json& parallel : {nlohmann::json(1e40), nlohmann::json(2)}) {
    const std::string id = parallel == 2 ? "jtwo" : "jhuge";
    nlohmann::json record = {{"id", id},           {"kind", "install"}, {"finished", true},
                             {"package", package}, {"device", "d"},     {"parallel", parallel}};
    record["targets"] = nlohmann::json::array({{{"server", server}, {"state", "failed"}}});
    console.history.Append(record);
    const std::string retry = console.Request("POST", "/api/v1/jobs/" + id + "/retry");
    if (parallel == 2) {
      EXPECT_EQ(StatusOf(retry), 201) << retry;
    } else {
      EXPECT_EQ(StatusOf(retry), 409) << retry;
      EXPECT_NE(retry.find("the job's record cannot be read"), std::string::npos) << retry;
    }
  }
}

// Many jobs on many silent targets: all of them together run a bounded
// number of threads; the rest wait, queued, and run when threads free up.
// Past the queue's bound a start is refused with a reason; a queued job
// whose targets are all cancelled ends at once; a stop ends queued jobs
// with their targets cancelled.
TEST(ConsoleHttp, JobsTogetherRunABoundedNumberOfThreads) {
  Console console(false);
  console.AddServers(64);
  const std::string package = console.Package();
  JobRequest request;
  request.package = package;
  request.device = "d";
  request.parallel = 64;
  for (const ServerEntry& server : console.fleet.Servers()) request.servers.push_back(server.id);
  gHold = true;
  const long threads = ProcStatus("Threads:");
  std::vector<std::string> ids;
  for (int i = 0; i < 20; ++i) {
    std::string id;
    ASSERT_EQ(Into(console.jobs.Start(request), id), "");
    ids.push_back(id);
  }
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_LE(ProcStatus("Threads:") - threads, static_cast<long>(kMostJobThreads) + 2);
  EXPECT_EQ(console.jobs.Queued(), 19u);
  bool found = false;
  EXPECT_FALSE(JobJson(console.jobs, ids[0], found)["queued"].get<bool>());
  EXPECT_TRUE(JobJson(console.jobs, ids[1], found)["queued"].get<bool>());

  // The queue's bound, from the API.
  for (std::size_t i = console.jobs.Queued(); i < kMostQueuedJobs; ++i) {
    std::string id;
    ASSERT_EQ(Into(console.jobs.Start(request), id), "");
    ids.push_back(id);
  }
  const std::string refused = console.Request(
      "POST", "/api/v1/jobs", "",
      nlohmann::json({{"package", package}, {"device", "d"}, {"servers", request.servers}}).dump());
  EXPECT_EQ(StatusOf(refused), 503) << refused;
  EXPECT_NE(refused.find(kJobQueueFull), std::string::npos) << refused;

  // Cancelled while queued: it ends now, without a thread.
  std::size_t cancelled = 0;
  ASSERT_EQ(Into(console.jobs.CancelWaiting(ids[5]), cancelled), "");
  EXPECT_EQ(cancelled, 64u);
  nlohmann::json record = JobJson(console.jobs, ids[5], found);
  EXPECT_TRUE(record["finished"].get<bool>()) << record;
  EXPECT_EQ(record["summary"]["cancelled"], 64) << record;
  EXPECT_EQ(console.jobs.Queued(), kMostQueuedJobs - 1);

  bool stopped = false;
  std::thread stopper([&] { stopped = console.jobs.Stop(milliseconds(3000)); });
  std::this_thread::sleep_for(milliseconds(100));
  gGiveUp = true;
  stopper.join();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(console.jobs.Threads(), 0u);
  record = JobJson(console.jobs, ids.back(), found);
  ASSERT_TRUE(found);
  EXPECT_TRUE(record["finished"].get<bool>());
  EXPECT_EQ(record["summary"]["cancelled"], 64) << record;
  EXPECT_EQ(record["targets"][0]["text"], "the console stopped");
  EXPECT_EQ(console.history.All().size(), ids.size());
}

TEST(ConsoleHttp, RefusalsAndFinishedJobsLeaveNothingBehind) {
  Console console(false);
  console.AddServers(1);
  const std::string package = console.Package();
  const auto refuse = [&](int n) {
    for (int i = 0; i < n; ++i) {
      // Larger than the console takes; then one that breaks off.
      console.Request("POST", "/api/v1/packages?kind=program&name=big.exe",
                      "Content-Length: 99999999\r\n");
      console.Request("POST", "/api/v1/packages?kind=program&name=cut.exe",
                      "Content-Length: 100\r\n", "");
    }
  };
  const auto runJob = [&] {
    std::string id;
    JobRequest request;
    request.package = package;
    request.device = "d";
    request.servers = {console.fleet.Servers()[0].id};
    ASSERT_EQ(Into(console.jobs.Start(request), id), "");
    gGiveUp = true;  // the fake ends at once
    const Clock::time_point until = Clock::now() + std::chrono::seconds(5);
    // Done when its task is back in the pool too: the next job then takes
    // the same worker, and a worker kept for later is no thread left behind.
    while ((!console.jobs.List().empty() || console.jobs.Threads() > 0) &&
           Clock::now() < until) {
      std::this_thread::sleep_for(milliseconds(2));
    }
    gGiveUp = false;
    bool found = false;
    EXPECT_TRUE(JobJson(console.jobs, id, found)["finished"].get<bool>());
    EXPECT_TRUE(found);
  };
  refuse(100);
  runJob();
  runJob();
  std::this_thread::sleep_for(milliseconds(100));
  const long threads = ProcStatus("Threads:");
  const long rss = ProcStatus("VmRSS:");
  refuse(1000);
  for (int i = 0; i < 40; ++i) runJob();
  const Clock::time_point until = Clock::now() + std::chrono::seconds(2);
  // A job leaves the list before its task has returned to the pool.
  while ((ProcStatus("Threads:") > threads || console.jobs.Threads() > 0) &&
         Clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_LE(ProcStatus("Threads:"), threads);
  EXPECT_LE(console.jobs.Threads(), 0u);
  EXPECT_TRUE(console.jobs.List().empty());
  EXPECT_EQ(console.packages.UploadsUnderWay(), 0u);
  if (kResidentMemoryTells) {
    EXPECT_LT(ProcStatus("VmRSS:") - rss, 1536) << "KiB more after 2,000 refusals and 40 jobs";
  }
  std::size_t left = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(console.dir / "store")) {
    left += entry.path().filename().string().find("part") != std::string::npos;
  }
  EXPECT_EQ(left, 0u);
}

}  // namespace
