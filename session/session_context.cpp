#include "session/session_context.h"

#include <algorithm>

#include "protocol/text_format.h"
#include "session/session_host.h"

namespace {

// Responses are logged only this far: a long catalogue or a block answer
// would flood the log.
constexpr std::size_t kLoggedResponseBytes = 250;

}  // namespace

CSessionContext::CSessionContext(ISessionHost* host)
    : server(host),
      responses(host->Sockets(), &socket),
      reader(host, host->Sockets(), &socket, &responses) {}

void CSessionContext::ReleaseSelection() {
  WritePendingChunk();
  if (device || updateTarget) server->ReleaseDevice(updateTarget, device);
  selectedId.clear();
}

void CSessionContext::QueueError(std::int32_t code, std::string_view detail) {
  errors.Push(code, detail);
}

// The answer and its line feed are queued as they are, without a copy that
// joins them; the log shows both, cut to kLoggedResponseBytes.
std::int32_t CSessionContext::SendResponse(const std::string& text) {
  if (trafficLog) {
    std::string shown;
    if (text.size() < kLoggedResponseBytes) {
      shown = EscapeForLog(text.data(), text.size());
      shown += "\\n";
    } else {
      shown = EscapeForLog(text.data(), kLoggedResponseBytes);
    }
    server->LogTraffic(SocketForLog(), false, shown);
  }
  const std::int32_t sent = responses.Append(text.data(), text.size());
  if (sent == platform::kSocketError) return sent;
  const std::int32_t end = responses.Append(&kLf, 1);
  return end == platform::kSocketError ? end : sent + end;
}

std::int32_t CSessionContext::SendRawResponse(const char* bytes, std::size_t length) {
  if (trafficLog) {
    server->LogTraffic(SocketForLog(), false,
                       EscapeForLog(bytes, std::min(length, kLoggedResponseBytes)));
  }
  return responses.Append(bytes, length);
}

std::int32_t CSessionContext::ExpectMnemonic(std::string& output) {
  if (terminator == kLf) {
    QueueError(-109, "a mnemonic was expected");
    return 0;
  }
  const std::int32_t r = reader.ReadToken(output, terminator, false);
  if (r <= 0) QueueError(-109, "a mnemonic was expected");
  return r;
}

std::int32_t CSessionContext::ExpectString(std::string& output) {
  if (terminator == kLf) {
    QueueError(-109, "a string was expected");
    return 0;
  }
  const std::int32_t r = reader.ReadString(output, terminator);
  if (r <= 0) QueueError(-150);
  return r;
}

std::int32_t CSessionContext::ExpectBlock(const std::uint8_t*& output) {
  if (terminator == kLf) {
    QueueError(-109, "a block was expected");
    return 0;
  }
  const std::int32_t r = reader.ReadBlock(output, terminator);
  if (r <= 0) QueueError(-160);
  return r;
}

std::int32_t CSessionContext::ExpectNumber(std::int32_t& output) {
  if (terminator == kLf) {
    QueueError(-109, "numeric data was expected");
    return 0;
  }
  const std::int32_t r = reader.ReadNumber(output, terminator);
  if (r <= 0) QueueError(-120);
  return r;
}
