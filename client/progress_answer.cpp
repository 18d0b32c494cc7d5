/*
 * Maps the protocol reader's result into a CProgressAnswer. Each reader fault becomes its own
 * thrown Fernway::CError, and the read state enum becomes the int that CClientSession::State
 * numbers.
 */
#include "client/progress_answer.h"

#include <utility>

#include "client/error.h"
#include "protocol/progress_answer.h"

CProgressAnswer ParseProgressAnswer(const std::string& answer) {
  ProgressAnswer read;
  switch (ReadProgressAnswer(answer, read)) {
    case ProgressAnswerFault::kNone:
      break;
    case ProgressAnswerFault::kSyntax:
      throw Fernway::CError("Protocol Error: progress syntax");
    case ProgressAnswerFault::kUndefinedState:
      throw Fernway::CError("Protocol Error: undefined progress");
  }
  return CProgressAnswer{read.percent, static_cast<int>(read.state), std::move(read.text)};
}
