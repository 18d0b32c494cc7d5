#pragma once
// The progress of an installation as people read it: the server's state
// words (TRAN, RUN, INST, ERR, SUCC, BOOT) become the words of the tools'
// results, and a percentage is shown only where the server measures one.
// vornctl rollout prints these; the console shows the same words.

#include <string>

#include "client/package_installer.h"

// "sending 40%", "installing 50%", "running" (a program tells no figure of
// its own: a server reports a fixed one while it runs), or the outcome word
// of a final state ("installed", "reboot required", "failed").
std::string ProgressWords(const CInstallProgress& progress);

// The word of one state, without a figure: "sending", "running",
// "installing", "failed", "installed", "reboot required".
const char* ProgressStateWords(int state);

// Whether the progress carries a text of the server's own worth showing:
// not the client's labels of the transfer, not a bare state word, not empty.
bool HasServerText(const CInstallProgress& progress);
