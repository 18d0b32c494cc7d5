#pragma once
// A small HTTP/1.1 server for the console: asynchronous connections on a
// few I/O threads, owned by the server and all ended at Stop; every read and
// write with a deadline; small bodies read into memory and uploads streamed
// into a file; route handlers on a small pool of workers; connections that
// turn into a stream of server-sent events.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vornctl::console {

struct HttpRequest {
  std::string method;
  std::string target;                          // as sent
  std::string path;                            // target up to '?'
  std::map<std::string, std::string> query;    // decoded
  std::map<std::string, std::string> headers;  // names in lower case
  std::string remote;                          // the peer's address
  std::string body;                            // small bodies only
  std::string uploadedFile;                    // where a streamed body went

  std::string Header(const std::string& lowerName) const;
  std::string Query(const std::string& name) const;
};

// One server-sent event.
struct EventMessage {
  std::string name;
  std::string data;  // one line of JSON
};

// What a stream of events sends. The server calls Watch once with a function
// that may be called from any thread whenever Take may have something new,
// and stops calling Take once the page is gone or the console stops; the
// source must not call the function after it is destroyed.
class EventSource {
 public:
  virtual ~EventSource() = default;
  virtual void Watch(std::function<void()> wake) = 0;
  virtual std::vector<EventMessage> Take() = 0;
};

struct HttpResponse {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Set: the answer is a stream of events from this source until the page
  // goes or the console stops.
  std::shared_ptr<EventSource> events;
};

// What the handler makes of a request's header, before any body is read.
struct Admission {
  std::optional<HttpResponse> refusal;  // set: answered without reading the body
  std::uint64_t bodyLimit = 0;          // bytes the body may have
  std::string uploadFile;               // set: the body streams into this file
  // Set: sees the streamed body's bytes in order as they go into the file,
  // on an I/O thread.
  std::function<void(const char* data, std::size_t size)> uploadBytes;
  // The matched route, called once the body is in; it may block (it runs
  // on a worker thread, never on a connection's).
  std::function<HttpResponse(HttpRequest&)> handle;
  // Called when a streamed body broke off or was too large (its file is
  // already gone): whatever the handler set up for it is dropped.
  std::function<void()> abandon;
};

class HttpHandler {
 public:
  virtual ~HttpHandler() = default;
  virtual Admission Admit(HttpRequest& request) = 0;
};

// Slow or idle clients get short deadlines, and a full server makes room for
// a newcomer by closing the connection that has waited longest on its client
// (a header, a body, an upload that stalls, an answer not read, an event
// stream): clients that send nothing useful cannot shut out real requests.
struct HttpLimits {
  std::size_t connections = 128;
  std::size_t headerBytes = 16 * 1024;
  std::size_t bodyBytes = 1024 * 1024;               // bodies held in memory
  std::chrono::milliseconds headerTime{10000};       // a whole header, and keep-alive idle
  std::chrono::milliseconds bodyTime{15000};         // a body held in memory, whole
  std::chrono::milliseconds uploadPieceTime{15000};  // each piece of a streamed body
  std::chrono::milliseconds writeTime{30000};        // one answer or event
  unsigned ioThreads = 2;
  unsigned workerThreads = 4;  // route handlers
  // How long Run waits at a stop for route handlers still running (a
  // reboot's answer may take seconds).
  std::chrono::milliseconds handlerStopTime{300};
};

// Every value that goes into an answer's header: visible ASCII, blanks and
// tabs, nothing else (a CR or LF would start a header of its own).
bool IsSafeHeaderValue(const std::string& value);

class HttpServer {
 public:
  HttpServer(HttpHandler& handler, HttpLimits limits = HttpLimits());
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens; throws std::runtime_error with the system's text.
  void Listen(const std::string& address, std::uint16_t port);
  std::uint16_t Port() const;
  // Serves until Stop, or Ctrl-C / SIGTERM when stopOnSignals. False when
  // a route handler still ran at the end of handlerStopTime: what handlers
  // use must then stay until the destructor, which waits for them.
  bool Run(bool stopOnSignals);
  // From any thread: ends Run and every connection; returns once Run has
  // ended and no connection or I/O thread of the server runs any more.
  void Stop();
  // Open connections (tests).
  std::size_t Connections() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vornctl::console
