#pragma once
// The exceptions of the client protocol library: CError for protocol and
// file failures, CSocketError for socket failures with their Winsock number,
// CDeadlineError for an installation that does not end in time,
// CBlockRefusedError for a transfer block the server refused.

#include <cstdint>
#include <string>

namespace Fernway {

class CError {
 public:
  explicit CError(const char* message) : message_(message) {}
  explicit CError(const std::string& message) : message_(message) {}
  CError(const CError&) = default;
  CError& operator=(const CError&) = default;
  virtual ~CError() = default;

  const std::string& Message() const { return message_; }
  bool IsTimeout() const { return timeout_; }

 protected:
  std::string message_;
  bool timeout_ = false;
};

// An installation that did not reach a final state within the deadline the
// caller set (CClientSession::SetInstallDeadline), although the server kept
// answering.
class CDeadlineError : public CError {
 public:
  explicit CDeadlineError(const std::string& message) : CError(message) {}
};

// A transfer block the server refused: the server's answer as it came, and
// the offset of the block it was the answer to.
class CBlockRefusedError : public CError {
 public:
  CBlockRefusedError(const std::string& answer, std::uint32_t offset)
      : CError(answer), offset_(offset) {}

  std::uint32_t Offset() const { return offset_; }

 private:
  std::uint32_t offset_;
};

class CSocketError : public CError {
 public:
  // "SOCKET: Error code 0x%08X: " and the system's own text for the code.
  explicit CSocketError(int code);

  // A peer that closed the connection. It carries the time-out's code and
  // flag, as callers of the protocol expect; an installation, though, must
  // tell a server that went away from one that is only slow.
  static CSocketError PeerClosed();

  int Code() const { return code_; }
  bool IsPeerClosed() const { return peerClosed_; }

 private:
  int code_;
  bool peerClosed_ = false;
};

}  // namespace Fernway
