/*
 * Sends the identity, error-queue and command messages of a client session through the channel and
 * parses the answers. Identify asks for the "*IDN?" answer, the product id and the versions in
 * that order, then the MAC, VORN id and host only when the reported protocol version reaches 120,
 * 200 and 210. The answers are cached, and the accessors slice those cached strings. The time-out
 * is held between 1 and 10 s while the queries run, and put back after them whether they succeed
 * or throw a CError.
 */
#include "client/client_session.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "base/text.h"
#include "client/error.h"
#include "client/socket.h"
#include "client/wire_parameter.h"
#include "protocol/command_words.h"

namespace {

const char* const kUndefined = "undefined";

// The text between the first of `open` and the next of `close` after it.
std::optional<std::string> Between(const std::string& text, const char* open, const char* close) {
  // open and close are character sets (find_first_of), so "/\\" matches either slash. Example:
  // Between("A,1234/56,x", ",", "/\\") gives "1234".
  const std::size_t start = text.find_first_of(open);
  if (start == std::string::npos) return std::nullopt;
  const std::size_t end = text.find_first_of(close, start + 1);
  if (end == std::string::npos) return std::nullopt;
  return text.substr(start + 1, end - start - 1);
}

long DecimalValue(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

// "%d,%d" as sscanf reads it, but a number beyond an int is held at the
// nearest end instead of wrapping: a server that answers 99999999999999999999
// is a new one, not one from before every version.
void ReadVersions(const std::string& text, int& first, int& second) {
  const char* at = text.c_str();
  for (int* value : {&first, &second}) {
    char* end = nullptr;
    const long long number = std::strtoll(at, &end, 10);
    // No digits leaves that value as it was; "120\n" sets only the first, since no comma follows.
    if (end == at) return;
    *value = number > INT_MAX ? INT_MAX : number < INT_MIN ? INT_MIN : static_cast<int>(number);
    if (*end != ',') return;
    at = end + 1;
  }
}

}  // namespace

void CClientSession::SetProgressCallback(ProgressCallback callback, std::uintptr_t context) {
  callback_ = callback;
  context_ = context;
}

void CClientSession::Report(int percent, int state, const char* text) const {
  if (callback_ != nullptr) callback_(context_, percent, state, text);
}

void CClientSession::Identify() {
  // Cleared first, so an Identify that fails or times out reports no identity.
  identified_ = false;
  identityRead_ = false;
  identification_.clear();
  productId_.clear();
  if (!IsOpen()) throw Fernway::CError("Installation Error: Channel not open!");
  const std::uint32_t timeout = GetTimeout();
  // Example: 500 ms becomes 1000 and 30000 becomes 10000; the caller's value comes back at each
  // exit below.
  if (timeout < 1000) {
    SetTimeout(1000);
  } else if (timeout > 10000) {
    SetTimeout(10000);
  }
  try {
    identification_ = ReadIdentification();
    // Set before the later queries, so Model works even when one of them times out.
    identityRead_ = true;
    productId_ = Query(wire::Message(wire::kProductId));
    const std::string versions = Query(wire::Message(wire::kTransferVersions));
    ReadVersions(versions, protocolVersion_, descriptionVersion_);
    if (protocolVersion_ >= 120) mac_ = WithoutFinalLineFeed(Query(wire::Message(wire::kMacAddress)));
    if (protocolVersion_ >= 200) vornId_ = WithoutFinalLineFeed(Query(wire::Message(wire::kServerId)));
    if (protocolVersion_ >= 210) {
      const std::string host = Query(wire::Message(wire::kHostName));
      // The host comes quoted with a line end: "\"box\"\n" (6 bytes) gives substr(1, 3) = "box".
      // An answer shorter than 3 bytes leaves host_ as it was.
      if (host.size() >= 3) host_ = host.substr(1, host.size() - 3);
    }
  } catch (const Fernway::CDeadlineError&) {
    // The caller's deadline passed: not a peer of another kind, an end.
    SetTimeout(timeout);
    throw;
  } catch (const Fernway::CError& error) {
    SetTimeout(timeout);
    // A time-out means a peer of another kind: return without throwing, with identified_ still
    // false.
    if (error.IsTimeout()) return;
    throw Fernway::CError(error);
  }
  SetTimeout(timeout);
  identified_ = true;
}

void CClientSession::RequireIdentified() const {
  if (!identified_) throw Fernway::CError("This is not a M&K device");
}

int CClientSession::ProtocolVersion() const {
  RequireIdentified();
  return protocolVersion_;
}

int CClientSession::DescriptionVersion() const {
  RequireIdentified();
  return descriptionVersion_;
}

std::string CClientSession::DeviceVersion() const {
  RequireIdentified();
  const std::size_t comma = productId_.rfind(',');
  if (comma == std::string::npos) return kUndefined;
  // The text after the last comma, up to a separator or the end. Example: "X,1234/56,2.10\n" gives
  // "2.10".
  const std::size_t end = productId_.find_first_of(",\r\n\t", comma + 1);
  return productId_.substr(comma + 1, end == std::string::npos ? end : end - comma - 1);
}

std::string CClientSession::MaterialNumber() const {
  RequireIdentified();
  return Between(productId_, ",", "/\\").value_or(kUndefined);
}

std::string CClientSession::SerialText() const {
  RequireIdentified();
  return Between(productId_, "/\\", ",").value_or(kUndefined);
}

std::string CClientSession::IdnSerialText() const {
  RequireIdentified();
  return Between(identification_, "/\\", ",").value_or(std::string());
}

// The product identifier's serial number wins; the one in the "*IDN?" answer
// counts only when it has all six digits.
std::string CClientSession::SerialNumber() const {
  // SerialText throws unless identified. "undefined" or a missing number reads as 0 and falls back
  // to the "*IDN?" serial. Example: "012345" gives 12345, printed as "012345"; a value beyond
  // 999999 prints "000000".
  const long a = DecimalValue(SerialText());
  long value = 0;
  if (a != 0) {
    value = a < 0 || a > 999999 ? 0 : a;
  } else {
    const long b = DecimalValue(IdnSerialText());
    value = b >= 100000 && b <= 999999 ? b : 0;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%06li", value);
  return text;
}

std::string CClientSession::Model() const {
  // Checks only identityRead_, because the model comes from the "*IDN?" answer alone.
  if (!identityRead_) throw Fernway::CError("This is not a M&K device");
  return Between(identification_, ",", ",").value_or(kUndefined);
}

std::string CClientSession::MacAddress() const {
  RequireIdentified();
  return mac_;
}

std::string CClientSession::VornId() const {
  RequireIdentified();
  return vornId_;
}

std::string CClientSession::Host() const {
  RequireIdentified();
  return host_;
}

platform::Endpoint CClientSession::PeerAddress() const {
  // Only a session that is also a CSocket has a peer. The cast crosses the virtual CChannel base.
  const auto* socket = dynamic_cast<const CSocket*>(this);
  if (socket == nullptr) throw Fernway::CError("Channel has no peer address");
  return socket->GetPeerAddress();
}

std::string CClientSession::ReadIdentification() { return Query(wire::Message(wire::kIdentify)); }

void CClientSession::ClearErrors() { SendText(wire::Message(wire::kClearErrors)); }

void CClientSession::CheckError() { ThrowUnlessNoError(NextError()); }

std::string CClientSession::NextError() { return Query(wire::Message(wire::kNextError)); }

void CClientSession::ThrowUnlessNoError(const std::string& answer) {
  // An answer shorter than two bytes also compares unequal and throws.
  if (answer.compare(0, 2, "0,") != 0) throw Fernway::CError(answer);
}

// A device text that comes quoted already is sent as it is, so that a
// catalogue entry can be passed on unchanged.
void CClientSession::Select(const std::string& device) {
  SendText(wire::Message(wire::kSelect, QuotedUnlessQuoted(device, "the device id")));
}

std::string CClientSession::SelectedDevice() {
  return WithoutFinalLineFeed(Query(wire::Message(wire::kSelectedDevice)));
}

std::string CClientSession::Catalog() { return WithoutFinalLineFeed(Query(wire::Message(wire::kCatalog))); }

void CClientSession::Reboot() { SendText(wire::Message(wire::kReboot)); }

void CClientSession::StartInstallation(const std::string& request) {
  SendText(wire::Message(wire::kInstall, QuotedParameter(request, "the container entry")));
}

CProgressAnswer CClientSession::ReadProgress() {
  return ParseProgressAnswer(Query(wire::Message(wire::kProgress)));
}

int CClientSession::PollProgress() {
  const CProgressAnswer progress = ReadProgress();
  // The callback sees every poll, including the final state returned here.
  Report(progress.percent, progress.state, progress.text.c_str());
  return progress.state;
}
