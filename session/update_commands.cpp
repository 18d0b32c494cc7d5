// Upload, installation, progress, reboot and the challenge/response
// handshake. Thin: each handler reads its parameters, calls the update target
// or the device, and queues what failed; only the two queries answer.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "device/device.h"
#include "install/install_engine.h"
#include "install/update_target.h"
#include "protocol/command_words.h"
#include "protocol/progress_answer.h"
#include "session/command_table.h"
#include "session/session_context.h"
#include "session/session_host.h"

namespace {

constexpr std::int32_t kChallengeSize = 128;
constexpr std::uint32_t kDescriptionKind = 0;
constexpr std::uint32_t kDataKind = 1;

// The word of the engine's state as the progress answer gives it.
std::string_view StateWord(std::int32_t state) {
  switch (state) {
    case kStateSucc:
      return ProgressStateWord(ProgressState::kSucc);
    case kStateBoot:
      return ProgressStateWord(ProgressState::kBoot);
    case kStateErr:
      return ProgressStateWord(ProgressState::kErr);
    case kStateInst:
      return ProgressStateWord(ProgressState::kInst);
    case kStateRun:
      return ProgressStateWord(ProgressState::kRun);
    default:
      return kUndefinedProgressWord;
  }
}

}  // namespace

std::int32_t OpenTransfer(CSessionContext& session) {
  std::string kind;
  const std::int32_t r = session.ReadMnemonic(kind);
  if (r <= 0) {
    session.QueueLastError();
    return r;
  }
  std::uint32_t result;
  if (kind == wire::kDataTransfer) {
    // Chunks of the data file are binary and many: kept out of the log
    // until the transfer is closed, also when the open fails.
    session.PauseTrafficLog();
    result = session.Target().OpenTransfer(kDataKind);
  } else if (kind == wire::kDescriptionTransfer) {
    result = session.Target().OpenTransfer(kDescriptionKind);
  } else {
    session.QueueLastError();
    return r;
  }
  if (result != 0) session.QueueLastError();
  return r;
}

std::int32_t TransferChunk(CSessionContext& session) {
  std::int32_t offset = 0;
  std::int32_t checksum = 0;
  const std::uint8_t* data = nullptr;
  std::int32_t r = session.ExpectNumber(offset);
  if (r <= 0) return r;
  r = session.ExpectNumber(checksum);
  if (r <= 0) return r;
  const std::int32_t length = session.ExpectBlock(data);
  if (length <= 0) return length;
  // The chunk goes to the file straight from the reader's buffer, once its
  // verdict is out (WritePendingChunk).
  if (session.Target().AcceptChunk(static_cast<std::uint32_t>(offset),
                                   static_cast<std::uint32_t>(checksum),
                                   static_cast<std::uint32_t>(length), data) != 0) {
    session.QueueLastError();
  } else {
    session.KeepPendingChunk(data, static_cast<std::uint32_t>(length));
  }
  return length;
}

// Its row brings the traffic log back before this runs.
std::int32_t CloseTransfer(CSessionContext& session) {
  if (session.Target().CloseTransfer() != 0) session.QueueLastError();
  return 1;
}

std::int32_t Install(CSessionContext& session) {
  std::string request;
  if (!session.MessageEnded()) {
    const std::int32_t r = session.ReadString(request);
    if (r <= 0) {
      session.QueueError(-150, "invalid filename");
      return r;
    }
  }
  if (session.Target().Install(request.c_str(), session.Host().Settings().install) != 0)
    session.QueueLastError();
  return 1;
}

std::int32_t BeginInstallation(CSessionContext& session) {
  if (!session.Device().BeginInstallation()) session.QueueError(-200);
  return 1;
}

std::int32_t EndInstallation(CSessionContext& session) {
  if (!session.Device().EndInstallation()) session.QueueError(-200);
  return 1;
}

std::int32_t ProgressQuery(CSessionContext& session) {
  std::uint32_t percent = 0;
  std::int32_t state = 0;
  std::string text;
  session.Target().GetProgress(&percent, &state, &text);
  return session.SendResponse(FormatProgressAnswer(percent, StateWord(state), text));
}

std::int32_t Reboot(CSessionContext& session) {
  // A failure shows in the progress query and the last error, not here.
  session.Target().Reboot();
  return 1;
}

std::int32_t ChallengeQuery(CSessionContext& session) {
  // A definite-length block of 128 bytes and the LF, queued as it is behind
  // the answers before it, so that a pipelining tool gets it in its place.
  std::array<std::uint8_t, 5 + kChallengeSize + 1> answer{};
  const char* prefix = "#3128";
  for (int i = 0; i < 5; ++i)
    answer[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(prefix[i]);
  answer.back() = CSessionContext::kLf;
  if (!session.Device().GetChallenge(answer.data() + 5)) {
    session.QueueError(-200, "Command not allowed in this state");
  }
  return session.SendRawResponse(reinterpret_cast<const char*>(answer.data()), answer.size());
}

std::int32_t SendChallengeResponse(CSessionContext& session) {
  const std::uint8_t* response = nullptr;
  const std::int32_t r = session.ReadBlock(response);
  if (r <= 0) {
    session.QueueError(-160);
    return r;
  }
  if (r < kChallengeSize) {
    session.QueueError(-161, "size of response too small");
    return 1;
  }
  if (!session.Device().SetResponse(response)) {
    session.QueueError(-200, "Command not allowed in current state or parameter is invalid");
  }
  return 1;
}

std::int32_t PresetHandshake(CSessionContext& session) {
  if (!session.Device().Preset()) session.QueueError(-200, "Preset not possible");
  return 1;
}
