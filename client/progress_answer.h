#pragma once
// The answer to "DIAG:UPD:PROG?" as the client takes it: the state as
// CClientSession::State numbers it, and what cannot be read thrown
// (protocol/progress_answer.h reads it).

#include <string>

struct CProgressAnswer {
  int percent = 0;
  int state = 0;  // CClientSession::State
  std::string text;
};

// Throws Fernway::CError "Protocol Error: progress syntax" when the answer
// has fewer than two commas, and "Protocol Error: undefined progress" for
// a state word it does not know.
CProgressAnswer ParseProgressAnswer(const std::string& answer);
