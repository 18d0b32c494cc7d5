#include "tools/console/http_server.h"

// Boost 1.74's asio uses std::exchange without including <utility> itself.
#include <utility>
// clang-format off
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
// clang-format on
#include <algorithm>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <list>
#include <stdexcept>
#include <thread>

#include "base/text.h"
#include "tools/console/security.h"

namespace vornctl::console {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

std::string Decoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

void SplitTarget(HttpRequest& request) {
  const std::size_t question = request.target.find('?');
  request.path = Decoded(request.target.substr(0, question));
  if (question == std::string::npos) return;
  const std::string query = request.target.substr(question + 1);
  std::size_t at = 0;
  while (at <= query.size()) {
    std::size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(at, end - at);
    const std::size_t equals = pair.find('=');
    if (!pair.empty()) {
      request.query[Decoded(pair.substr(0, equals))] =
          equals == std::string::npos ? std::string() : Decoded(pair.substr(equals + 1));
    }
    at = end + 1;
  }
}

// An event's frame: a CR or LF would end the frame early or start a field
// of its own, so neither survives into one.
std::string EventFrame(const EventMessage& message) {
  const auto oneLine = [](std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return text;
  };
  return "event: " + oneLine(message.name) + "\ndata: " + oneLine(message.data) + "\n\n";
}

HttpResponse Plain(int status, const std::string& text) {
  HttpResponse response;
  response.status = status;
  response.contentType = "text/plain; charset=utf-8";
  response.body = text + "\n";
  return response;
}

}  // namespace

bool IsSafeHeaderValue(const std::string& value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7F);
  });
}

std::string HttpRequest::Header(const std::string& lowerName) const {
  const auto found = headers.find(lowerName);
  return found == headers.end() ? std::string() : found->second;
}

std::string HttpRequest::Query(const std::string& name) const {
  const auto found = query.find(name);
  return found == query.end() ? std::string() : found->second;
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPingEvery = std::chrono::seconds(15);
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr std::size_t kLingerBytes = 1024 * 1024;
// What a body's reading keeps of bytes not yet parsed: a chunk-size line (with
// its extensions) or a trailer longer than this ends the request.
constexpr std::size_t kBodyBufferBytes = 64 * 1024;
// An upload counts as waiting on its client again only once this much more
// of it has arrived: a byte now and then does not keep it young.
constexpr std::uint64_t kFreshUploadBytes = 64 * 1024;

// A streamed body goes into its file in blocks of this size, whatever the
// sizes of the pieces it arrives in.
constexpr std::size_t kWriteBlockBytes = 64 * 1024;

}  // namespace

// A body that streams into a file a block at a time; each block, once
// written, goes to the tap as well.
struct UploadBody {
  class value_type {
   public:
    void Open(const std::string& path, std::function<void(const char*, std::size_t)> tap,
              beast::error_code& ec) {
      file_.open(path.c_str(), beast::file_mode::write, ec);
      if (ec) return;
      block_.reset(new char[kWriteBlockBytes]);
      used_ = 0;
      tap_ = std::move(tap);
    }
    void Put(const char* data, std::size_t size, beast::error_code& ec) {
      while (size > 0) {
        const std::size_t n = std::min(size, kWriteBlockBytes - used_);
        std::memcpy(block_.get() + used_, data, n);
        used_ += n;
        data += n;
        size -= n;
        if (used_ == kWriteBlockBytes) {
          Flush(ec);
          if (ec) return;
        }
      }
    }
    void Flush(beast::error_code& ec) {
      if (used_ == 0) return;
      file_.write(block_.get(), used_, ec);
      if (ec) return;
      if (tap_) tap_(block_.get(), used_);
      used_ = 0;
    }
    // What was not flushed is dropped: only a body that broke off ends so.
    void Close() {
      beast::error_code ignored;
      file_.close(ignored);
      block_.reset();
      tap_ = nullptr;
    }

   private:
    beast::file file_;
    std::unique_ptr<char[]> block_;
    std::size_t used_ = 0;
    std::function<void(const char*, std::size_t)> tap_;
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      ec = {};
      std::size_t taken = 0;
      for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers);
           ++it) {
        const net::const_buffer piece = *it;
        body_.Put(static_cast<const char*>(piece.data()), piece.size(), ec);
        if (ec) return taken;
        taken += piece.size();
      }
      return taken;
    }
    void finish(beast::error_code& ec) {
      ec = {};
      body_.Flush(ec);
    }

   private:
    value_type& body_;
  };
};

namespace {

Clock::rep Now() { return std::max<Clock::rep>(2, Clock::now().time_since_epoch().count()); }
// A connection that only lingers before its close goes first.
constexpr Clock::rep kLingering = 1;

}  // namespace

// One connection. Every step is an asynchronous operation on the
// connection's strand holding a reference to it; the server keeps a weak
// list of them to close them at Stop or to make room for a newcomer.
// Whatever the step, a connection that waits on its client (for a header,
// a body, an upload's next piece, the reading of its answer, or an event
// stream's page) tells since when; one whose request the console works on
// does not.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(HttpServer::Impl& server, tcp::socket socket);
  ~HttpConnection();
  void Start();
  // From any thread.
  void Close();
  // Since when it waits on its client; zero while the console works on its request.
  Clock::rep WaitingSince() const { return waitingSince_.load(); }
  bool Closing() const { return closing_.load(); }

 private:
  void ReadHeader();
  void OnHeader(beast::error_code ec);
  void ReadBody();
  void ReadUploadPiece();
  void OnUploadPiece(beast::error_code ec, std::size_t bytes);
  void BodyFailed(beast::error_code ec, bool streamed);
  void Dispatch();
  void Answer(HttpResponse response, bool keepAlive);
  void OnWritten(beast::error_code ec, bool keepAlive);
  void StartEvents();
  void Pump();
  void SchedulePing();
  void WatchPeer();
  void Linger();
  void DropSome();
  void Shut();

  HttpServer::Impl& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::string remote_;
  std::atomic<Clock::rep> waitingSince_{0};
  std::atomic<bool> closing_{false};
  bool closed_ = false;
  std::unique_ptr<http::request_parser<http::empty_body>> header_;
  std::unique_ptr<http::request_parser<http::string_body>> small_;
  std::unique_ptr<http::request_parser<UploadBody>> upload_;
  std::shared_ptr<HttpRequest> request_;
  Admission admission_;
  bool keepAlive_ = false;
  bool head_ = false;
  http::response<http::string_body> response_;
  // The event stream.
  std::shared_ptr<EventSource> events_;
  std::string out_;
  bool writing_ = false;
  bool more_ = false;
  net::steady_timer ping_;
  std::vector<char> scrap_;
  std::size_t dropped_ = 0;
  std::uint64_t freshBytes_ = 0;
  std::list<std::weak_ptr<HttpConnection>>::iterator entry_;
};

struct HttpServer::Impl {
  HttpHandler& handler;
  HttpLimits limits;
  // Before the I/O objects: connections that the io_context or the workers
  // still hold when they go leave this registry.
  mutable std::mutex mutex;
  std::condition_variable runEnded;
  bool running = false;
  std::list<std::weak_ptr<HttpConnection>> live;
  std::size_t count = 0;
  std::atomic<bool> stopping{false};
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  net::signal_set signals{ioc};
  net::thread_pool workers;
  // Route handlers running on the workers, guarded by mutex.
  std::size_t handling = 0;
  std::condition_variable handled;

  Impl(HttpHandler& h, HttpLimits l)
      : handler(h), limits(l), workers(std::max(1u, l.workerThreads)) {}

  void Accept() {
    acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
      if (ec || stopping) return;
      if (MakeRoom()) {
        std::make_shared<HttpConnection>(*this, std::move(socket))->Start();
      } else {
        beast::error_code ignored;
        socket.close(ignored);
      }
      Accept();
    });
  }

  // A full server closes the connection that has waited longest on its
  // client, whatever it waits for; when the console works on every
  // connection's request, the newcomer goes.
  bool MakeRoom() {
    std::vector<std::shared_ptr<HttpConnection>> sessions = Sessions(true);
    if (sessions.size() < limits.connections) return true;
    HttpConnection* oldest = nullptr;
    Clock::rep since = 0;
    for (const std::shared_ptr<HttpConnection>& s : sessions) {
      const Clock::rep waiting = s->WaitingSince();
      if (waiting != 0 && (since == 0 || waiting < since)) {
        since = waiting;
        oldest = s.get();
      }
    }
    if (oldest == nullptr) return false;
    oldest->Close();
    return true;
  }

  // The connections that are not being closed; when `onlyWhenFull`, none
  // until the registry holds as many as the limit.
  std::vector<std::shared_ptr<HttpConnection>> Sessions(bool onlyWhenFull) const {
    // Held past the lock: a connection that ends here must not leave the
    // registry while its lock is held.
    std::vector<std::shared_ptr<HttpConnection>> sessions;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (onlyWhenFull && count < limits.connections) return sessions;
      for (const std::weak_ptr<HttpConnection>& weak : live) sessions.push_back(weak.lock());
    }
    sessions.erase(
        std::remove_if(sessions.begin(), sessions.end(),
                       [](const std::shared_ptr<HttpConnection>& s) { return !s || s->Closing(); }),
        sessions.end());
    return sessions;
  }

  std::list<std::weak_ptr<HttpConnection>>::iterator Enter(
      const std::shared_ptr<HttpConnection>& s) {
    std::lock_guard<std::mutex> lock(mutex);
    ++count;
    return live.insert(live.end(), s);
  }
  void Leave(std::list<std::weak_ptr<HttpConnection>>::iterator at) {
    std::lock_guard<std::mutex> lock(mutex);
    live.erase(at);
    --count;
  }
  void CloseAll() {
    std::vector<std::shared_ptr<HttpConnection>> sessions;
    {
      std::lock_guard<std::mutex> lock(mutex);
      for (const std::weak_ptr<HttpConnection>& weak : live) {
        if (std::shared_ptr<HttpConnection> s = weak.lock()) sessions.push_back(std::move(s));
      }
    }
    for (const std::shared_ptr<HttpConnection>& s : sessions) s->Close();
  }
};

HttpConnection::HttpConnection(HttpServer::Impl& server, tcp::socket socket)
    : server_(server), stream_(std::move(socket)), ping_(stream_.get_executor()) {
  beast::error_code ignored;
  remote_ = stream_.socket().remote_endpoint(ignored).address().to_string();
}

HttpConnection::~HttpConnection() {
  if (upload_ && !admission_.uploadFile.empty()) {
    // Cut off by Stop in the middle of an upload.
    upload_->get().body().Close();
    std::remove(admission_.uploadFile.c_str());
    if (admission_.abandon) admission_.abandon();
  }
  server_.Leave(entry_);
}

void HttpConnection::Start() {
  entry_ = server_.Enter(shared_from_this());
  net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->ReadHeader(); });
}

void HttpConnection::Close() {
  if (closing_.exchange(true)) return;
  waitingSince_ = 0;
  net::post(stream_.get_executor(), [self = shared_from_this()] { self->Shut(); });
}

// On the strand: every pending step ends with an error and lets go.
void HttpConnection::Shut() {
  closed_ = true;
  closing_ = true;
  waitingSince_ = 0;
  beast::error_code ignored;
  ping_.cancel();
  stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream_.close();
  events_.reset();
}

void HttpConnection::ReadHeader() {
  if (closed_ || server_.stopping) return Shut();
  header_ = std::make_unique<http::request_parser<http::empty_body>>();
  header_->header_limit(static_cast<std::uint32_t>(server_.limits.headerBytes));
  // The body's limit depends on the route; set once it is known.
  header_->body_limit(std::numeric_limits<std::uint64_t>::max());
  small_.reset();
  upload_.reset();
  request_.reset();
  admission_ = Admission();
  buffer_.max_size(std::numeric_limits<std::size_t>::max());
  waitingSince_ = Now();
  stream_.expires_after(server_.limits.headerTime);
  http::async_read_header(
      stream_, buffer_, *header_,
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnHeader(ec); });
}

void HttpConnection::OnHeader(beast::error_code ec) {
  waitingSince_ = 0;
  if (closed_ || server_.stopping) return Shut();
  if (ec == http::error::header_limit) {
    return Answer(Plain(431, "the request header is too large"), false);
  }
  if (ec) return Shut();
  request_ = std::make_shared<HttpRequest>();
  HttpRequest& request = *request_;
  const auto& fields = header_->get();
  request.method = std::string(fields.method_string());
  request.target = std::string(fields.target());
  for (const auto& field : fields) {
    request.headers[Lower(std::string(field.name_string()))] = std::string(field.value());
  }
  request.remote = remote_;
  SplitTarget(request);
  keepAlive_ = fields.keep_alive();
  head_ = request.method == "HEAD";

  admission_ = server_.handler.Admit(request);
  // An answer without reading the body: the connection cannot go on after it.
  if (admission_.refusal) return Answer(std::move(*admission_.refusal), false);
  const boost::optional<std::uint64_t> announced = header_->content_length();
  const bool hasBody = header_->chunked() || (announced && *announced > 0);
  const bool streamed = !admission_.uploadFile.empty();
  const std::uint64_t limit =
      streamed ? admission_.bodyLimit
               : std::min<std::uint64_t>(admission_.bodyLimit, server_.limits.bodyBytes);
  if (hasBody && (limit == 0 || (announced && *announced > limit))) {
    if (streamed) std::remove(admission_.uploadFile.c_str());
    if (admission_.abandon) admission_.abandon();
    admission_ = Admission();
    return Answer(Plain(413, limit == 0 ? "this call takes no body"
                                        : "the request body is larger than this call accepts (" +
                                              std::to_string(limit) + " bytes)"),
                  false);
  }
  if (!hasBody && !streamed) return Dispatch();
  if (streamed) {
    upload_ = std::make_unique<http::request_parser<UploadBody>>(std::move(*header_));
    upload_->body_limit(limit);
    upload_->get().body().Open(admission_.uploadFile, std::move(admission_.uploadBytes), ec);
    if (ec) {
      upload_.reset();
      if (admission_.abandon) admission_.abandon();
      admission_ = Admission();
      return Answer(Plain(500, "the upload cannot be stored: " + ec.message()), false);
    }
  }
  // The header is parsed: what stays unparsed of the body is bounded. An
  // upload is read in pieces of that size: the buffer's first allocation,
  // made for the header, would otherwise set the size of every read.
  buffer_.max_size(std::max(kBodyBufferBytes, buffer_.size()));
  if (streamed) buffer_.reserve(kBodyBufferBytes);
  waitingSince_ = Now();
  freshBytes_ = 0;
  // A client that waits for leave to send its body (curl does with large
  // ones) gets it only now that the request has been admitted.
  if (Lower(request.Header("expect")) == "100-continue") {
    static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    stream_.expires_after(server_.limits.writeTime);
    return net::async_write(
        stream_, net::buffer(kContinue),
        [self = shared_from_this(), streamed](beast::error_code ec, std::size_t) {
          if (ec) return self->BodyFailed(ec, streamed);
          streamed ? self->ReadUploadPiece() : self->ReadBody();
        });
  }
  streamed ? ReadUploadPiece() : ReadBody();
}

void HttpConnection::ReadBody() {
  small_ = std::make_unique<http::request_parser<http::string_body>>(std::move(*header_));
  small_->body_limit(std::min<std::uint64_t>(admission_.bodyLimit, server_.limits.bodyBytes));
  stream_.expires_after(server_.limits.bodyTime);
  http::async_read(stream_, buffer_, *small_,
                   [self = shared_from_this()](beast::error_code ec, std::size_t) {
                     if (ec) return self->BodyFailed(ec, false);
                     self->request_->body = std::move(self->small_->get().body());
                     self->small_.reset();
                     self->Dispatch();
                   });
}

// A streamed body arrives a piece at a time, each piece with its own
// deadline: a large upload takes as long as it needs, a stalled one does not.
void HttpConnection::ReadUploadPiece() {
  if (upload_->is_done()) {
    upload_->get().body().Close();
    upload_.reset();
    // A connection that stays open keeps no upload-sized buffer.
    buffer_.shrink_to_fit();
    request_->uploadedFile = admission_.uploadFile;
    return Dispatch();
  }
  stream_.expires_after(server_.limits.uploadPieceTime);
  http::async_read_some(stream_, buffer_, *upload_,
                        [self = shared_from_this()](beast::error_code ec, std::size_t bytes) {
                          self->OnUploadPiece(ec, bytes);
                        });
}

void HttpConnection::OnUploadPiece(beast::error_code ec, std::size_t bytes) {
  if (ec) return BodyFailed(ec, true);
  if (closed_ || server_.stopping) return Shut();
  freshBytes_ += bytes;
  if (freshBytes_ >= kFreshUploadBytes) {
    freshBytes_ = 0;
    waitingSince_ = Now();
  }
  ReadUploadPiece();
}

// Nothing of a refused body stays: its file, its reservation, its parser.
void HttpConnection::BodyFailed(beast::error_code ec, bool streamed) {
  if (streamed) {
    upload_->get().body().Close();
    upload_.reset();
    std::remove(admission_.uploadFile.c_str());
  }
  small_.reset();
  if (admission_.abandon) admission_.abandon();
  admission_ = Admission();
  if (closed_ || server_.stopping) return Shut();
  if (ec == http::error::body_limit) {
    return Answer(Plain(413, "the request body is larger than this call accepts"), false);
  }
  if (ec == http::error::buffer_overflow) {
    return Answer(Plain(400, "a chunk line of the request body is too long"), false);
  }
  if (ec == beast::error::timeout) return Shut();
  Answer(Plain(400, "the request body broke off: " + ec.message()), false);
}

// Route handlers may block (a hash over a large upload, a reboot's
// answer): they run on the workers, and the answer comes back to the strand.
void HttpConnection::Dispatch() {
  waitingSince_ = 0;
  auto handle = std::move(admission_.handle);
  admission_ = Admission();
  {
    std::lock_guard<std::mutex> lock(server_.mutex);
    ++server_.handling;
  }
  net::post(server_.workers, [self = shared_from_this(), handle = std::move(handle)] {
    HttpResponse response;
    try {
      response = handle ? handle(*self->request_) : Plain(500, "no handler");
    } catch (const std::exception& error) {
      response = Plain(500, "the request failed: " + std::string(error.what()));
    }
    {
      std::lock_guard<std::mutex> lock(self->server_.mutex);
      --self->server_.handling;
    }
    self->server_.handled.notify_all();
    net::post(self->stream_.get_executor(), [self, response = std::move(response)]() mutable {
      if (self->closed_ || self->server_.stopping) return self->Shut();
      if (response.events && !self->head_) {
        self->events_ = std::move(response.events);
        return self->StartEvents();
      }
      response.events.reset();
      self->Answer(std::move(response), self->keepAlive_);
    });
  });
}

void HttpConnection::Answer(HttpResponse response, bool keepAlive) {
  bool safe = IsSafeHeaderValue(response.contentType);
  for (const auto& [name, value] : response.headers) {
    safe = safe && IsSafeHeaderValue(value) && !name.empty() &&
           std::all_of(name.begin(), name.end(), [](char c) {
             return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-';
           });
  }
  if (!safe) response = Plain(500, "the answer would have carried an unsafe header");
  response_ = http::response<http::string_body>{static_cast<http::status>(response.status), 11};
  response_.set(http::field::server, "vornctl-console");
  response_.set(http::field::content_type, response.contentType);
  for (const auto& [name, value] : SecurityHeaders()) response_.set(name, value);
  for (const auto& [name, value] : response.headers) response_.insert(name, value);
  response_.keep_alive(keepAlive);
  // A HEAD answer tells the length of what GET would send, and sends none of it.
  response_.content_length(response.body.size());
  if (!head_) response_.body() = std::move(response.body);
  request_.reset();
  waitingSince_ = Now();
  stream_.expires_after(server_.limits.writeTime);
  http::async_write(stream_, response_,
                    [self = shared_from_this(), keepAlive](beast::error_code ec, std::size_t) {
                      self->OnWritten(ec, keepAlive);
                    });
}

void HttpConnection::OnWritten(beast::error_code ec, bool keepAlive) {
  response_ = {};
  if (ec || closed_ || server_.stopping) return Shut();
  if (!keepAlive) return Linger();
  ReadHeader();
}

// A close with unread bytes waiting would reset the connection, and the
// peer might lose the answer (a refused upload): the sending side closes
// first, and a little of what still arrives is read and dropped.
void HttpConnection::Linger() {
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  scrap_.resize(16 * 1024);
  dropped_ = 0;
  waitingSince_ = kLingering;
  stream_.expires_after(kLingerTime);
  DropSome();
}

void HttpConnection::DropSome() {
  stream_.async_read_some(net::buffer(scrap_),
                          [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                            self->dropped_ += n;
                            if (ec || self->closed_ || self->dropped_ > kLingerBytes) {
                              return self->Shut();
                            }
                            self->DropSome();
                          });
}

// Every event stream goes through here: the head once, then the source's
// events as they come, a comment line now and then to find gone pages.
void HttpConnection::StartEvents() {
  out_ = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n";
  for (const auto& [name, value] : SecurityHeaders()) out_ += name + ": " + value + "\r\n";
  out_ += "\r\n";
  request_.reset();
  waitingSince_ = Now();
  writing_ = true;
  stream_.expires_after(server_.limits.writeTime);
  net::async_write(stream_, net::buffer(out_),
                   [self = shared_from_this()](beast::error_code ec, std::size_t) {
                     self->writing_ = false;
                     if (ec || self->closed_ || self->server_.stopping) return self->Shut();
                     const std::weak_ptr<HttpConnection> weak = self;
                     auto executor = self->stream_.get_executor();
                     self->events_->Watch([weak, executor] {
                       net::post(executor, [weak] {
                         if (std::shared_ptr<HttpConnection> s = weak.lock()) s->Pump();
                       });
                     });
                     self->SchedulePing();
                     self->WatchPeer();
                     self->Pump();
                   });
}

// A page sends nothing on its event stream; its close shows up as the end
// of the stream's reading side, which frees the connection at once instead
// of at the next ping.
void HttpConnection::WatchPeer() {
  scrap_.resize(4096);
  stream_.socket().async_read_some(
      net::buffer(scrap_),
      net::bind_executor(stream_.get_executor(),
                         [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                           self->dropped_ += n;
                           if (ec || self->closed_ || self->dropped_ > kLingerBytes) {
                             return self->Shut();
                           }
                           self->WatchPeer();
                         }));
}

void HttpConnection::Pump() {
  if (closed_ || !events_) return;
  if (writing_) {
    more_ = true;
    return;
  }
  more_ = false;
  out_.clear();
  for (const EventMessage& message : events_->Take()) out_ += EventFrame(message);
  if (out_.empty()) return;
  writing_ = true;
  stream_.expires_after(server_.limits.writeTime);
  net::async_write(stream_, net::buffer(out_),
                   [self = shared_from_this()](beast::error_code ec, std::size_t) {
                     self->writing_ = false;
                     if (ec || self->closed_ || self->server_.stopping) return self->Shut();
                     if (self->more_) self->Pump();
                   });
}

void HttpConnection::SchedulePing() {
  ping_.expires_after(kPingEvery);
  ping_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (ec || self->closed_ || !self->events_) return;
    if (!self->writing_) {
      self->out_ = ":\n\n";
      self->writing_ = true;
      self->stream_.expires_after(self->server_.limits.writeTime);
      net::async_write(self->stream_, net::buffer(self->out_),
                       [self](beast::error_code ec, std::size_t) {
                         self->writing_ = false;
                         if (ec || self->closed_ || self->server_.stopping) return self->Shut();
                         if (self->more_) self->Pump();
                       });
    }
    self->SchedulePing();
  });
}

HttpServer::HttpServer(HttpHandler& handler, HttpLimits limits)
    : impl_(std::make_unique<Impl>(handler, limits)) {}

HttpServer::~HttpServer() {
  Stop();
  // Handlers still queued for the strands hold sessions: they go now, while
  // everything they refer to is still there.
  impl_->workers.join();
  impl_->ioc.restart();
  impl_->ioc.poll();
}

void HttpServer::Listen(const std::string& address, std::uint16_t port) {
  beast::error_code ec;
  const net::ip::address ip = net::ip::make_address(address, ec);
  if (ec) throw std::runtime_error("'" + address + "' is not an IP address");
  const tcp::endpoint endpoint(ip, port);
  impl_->acceptor.open(endpoint.protocol(), ec);
  // On Windows this option would let another program take the port over.
#ifndef _WIN32
  if (!ec) impl_->acceptor.set_option(net::socket_base::reuse_address(true), ec);
#endif
  if (!ec) impl_->acceptor.bind(endpoint, ec);
  if (!ec) impl_->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port) + ": " +
                             ec.message());
  }
}

std::uint16_t HttpServer::Port() const {
  beast::error_code ec;
  return impl_->acceptor.local_endpoint(ec).port();
}

std::size_t HttpServer::Connections() const { return impl_->Sessions(false).size(); }

bool HttpServer::Run(bool stopOnSignals) {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->stopping) return true;
    impl_->running = true;
  }
  if (stopOnSignals) {
    impl_->signals.add(SIGINT);
    impl_->signals.add(SIGTERM);
    impl_->signals.async_wait([this](beast::error_code ec, int) {
      if (!ec) Stop();
    });
  }
  impl_->Accept();
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < std::max(1u, impl_->limits.ioThreads); ++i) {
    threads.emplace_back([this] { impl_->ioc.run(); });
  }
  impl_->ioc.run();
  for (std::thread& thread : threads) thread.join();
  // Handlers that still run hold their sessions; their answers go nowhere.
  std::unique_lock<std::mutex> lock(impl_->mutex);
  const bool drained = impl_->handled.wait_for(lock, impl_->limits.handlerStopTime,
                                               [this] { return impl_->handling == 0; });
  if (drained) {
    lock.unlock();
    impl_->workers.wait();
    impl_->ioc.restart();
    impl_->ioc.poll();
    lock.lock();
  }
  impl_->running = false;
  impl_->runEnded.notify_all();
  return drained;
}

void HttpServer::Stop() {
  const bool first = !impl_->stopping.exchange(true);
  if (first) {
    net::post(impl_->ioc, [impl = impl_.get()] {
      beast::error_code ignored;
      impl->acceptor.close(ignored);
      impl->signals.cancel(ignored);
      impl->CloseAll();
    });
  }
  // From a signal's handler on an I/O thread, Run's end cannot be awaited.
  if (impl_->ioc.get_executor().running_in_this_thread()) return;
  std::unique_lock<std::mutex> lock(impl_->mutex);
  impl_->runEnded.wait(lock, [this] { return !impl_->running; });
}

}  // namespace vornctl::console
