#pragma once
// The byte channel the client session talks through, shaped after an
// instrument I/O library: open, close, read and write, a device clear, and
// attributes that a plain socket mostly ignores. Failures throw
// Fernway::CSocketError.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class CChannel {
 public:
  using Clock = std::chrono::steady_clock;

  // The most one Read asks for while a response comes in.
  static constexpr int kResponseCapacity = 10240;
  // The longest response taken. A catalogue or a scan list of many entries
  // stays far below it; a peer that never ends its answer fails here instead
  // of filling the memory.
  static constexpr std::size_t kLongestResponse = 4 * 1024 * 1024;

  virtual ~CChannel() = default;

  virtual void Open() = 0;
  virtual bool IsOpen() const = 0;
  virtual void Close() = 0;
  virtual const char* GetName() const = 0;
  virtual std::string GetAddress() const = 0;
  virtual std::uint32_t GetTimeout() const = 0;
  virtual void SetTimeout(std::uint32_t ms) = 0;
  virtual int Send(const void* bytes, int length) = 0;
  virtual int Write(const void* bytes, int length) { return Send(bytes, length); }
  virtual void Flush() = 0;
  // One receive: what arrived, at most capacity bytes.
  virtual int Read(void* buffer, int capacity) = 0;
  // A device clear ("*CLS") and the input already pending discarded.
  virtual void Clear() = 0;
  virtual void SetAttribute(std::uint32_t id, std::uint32_t value) = 0;
  virtual std::uint32_t GetAttribute(std::uint32_t id) = 0;
  virtual std::string GetResource() const = 0;

  void SendText(const char* text);
  void SendText(const std::string& text);
  // A time by which every answer must be complete, whatever time-out is
  // left (an installation's end); none: only the time-out bounds an answer.
  void SetDeadline(std::optional<Clock::time_point> deadline) { deadline_ = deadline; }
  std::optional<Clock::time_point> Deadline() const { return deadline_; }

  // One whole response, whatever pieces it arrives in: a line through its LF,
  // or a definite-length block ("#3128" and 128 bytes, which may hold LF)
  // with the LF behind it. Bytes that arrived after it are kept for the next
  // call. Longer than kLongestResponse: Fernway::CError.
  // The time-out bounds the whole response, not each receive: a peer that
  // sends a byte now and then without ever ending its line fails with the
  // time-out (Fernway::CSocketError 10060) like a silent one, and past the
  // deadline with Fernway::CDeadlineError. The part that had arrived is
  // dropped then, so that it is never taken for the start of the next one.
  std::string ReceiveResponse();
  // True when a response, or a part of one, has arrived and waits to be
  // taken: ReceiveResponse then returns without waiting for the peer.
  bool ResponseWaiting();
  std::string Query(const char* text);
  std::string Query(const std::string& text);

 protected:
  // Whether bytes arrived that no Read took yet; a channel that cannot tell
  // says no, and its responses are then taken only when one is owed.
  virtual bool InputPending() { return false; }
  // One receive that waits at most ms (at least 1) for bytes; a channel that
  // cannot shorten one receive waits as Read does.
  virtual int ReadWithin(void* buffer, int capacity, std::uint32_t ms) {
    static_cast<void>(ms);
    return Read(buffer, capacity);
  }
  // Forgets what was received but not taken yet (a device clear).
  void DiscardReceived() { received_.clear(); }

 private:
  std::string received_;
  std::optional<Clock::time_point> deadline_;
};
