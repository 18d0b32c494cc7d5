/*
 * Turns a progress report into the words the tools print. ProgressStateWords names a state,
 * borrowing the outcome table's words for final states. ProgressWords adds a percentage in the
 * sending and installing states, and HasServerText decides whether the server's text adds
 * anything.
 */
#include "client/progress_words.h"

#include "protocol/progress_states.h"

const char* ProgressStateWords(int state) {
  switch (state) {
    case CClientSession::kTran:
      return "sending";
    case CClientSession::kRun:
      return "running";
    case CClientSession::kInst:
      return "installing";
    case CClientSession::kSucc:
      return ResultWord(CInstallOutcome::kInstalled);
    case CClientSession::kBoot:
      return ResultWord(CInstallOutcome::kRebootRequired);
    default:
      // Any state not named above reads as failed.
      return ResultWord(CInstallOutcome::kFailed);
  }
}

std::string ProgressWords(const CInstallProgress& progress) {
  // The sending phase always reads as a transfer, whatever state it holds.
  const int state =
      progress.phase == CInstallProgress::kSending ? CClientSession::kTran : progress.state;
  std::string words = ProgressStateWords(state);
  if (state == CClientSession::kTran || state == CClientSession::kInst) {
    words += " " + std::to_string(progress.percent) + "%";
  }
  return words;
}

bool HasServerText(const CInstallProgress& progress) {
  // While sending, the texts are the client's own labels of its steps.
  if (progress.phase == CInstallProgress::kSending || progress.state == CClientSession::kTran) {
    return false;
  }
  std::string_view text = progress.text;
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // After blanks are trimmed, a text that is only a state word repeats the state and is not shown.
  return !text.empty() && !ParseProgressStateWord(text).has_value();
}
