#pragma once
// What a run with --json owes the script that reads it: exactly one JSON
// value on standard output, also when the run ends before its command could
// print one (a wrong argument, a server that cannot be reached, a file that
// cannot be read). The commands print through WriteJson; what went wrong is
// noted as it is told on standard error, and main prints the object for a
// failure that left standard output empty.

#include <nlohmann/json.hpp>
#include <string>

namespace vornctl {

// Whether the arguments ask for JSON: main decides it from the command line
// before parsing, so that a parse error is reported as JSON too.
void ExpectJson(bool expected);

// Prints value for scripts; the run's one JSON value.
void WriteJson(const nlohmann::json& value);

// Remembers the last failure told on standard error, for the object main
// prints when nothing else was.
void NoteFailure(const std::string& text, const std::string& hint = std::string(),
                 int socketError = 0);

// The word of an exit status in that object: "unreachable", "usage error",
// "file error", ... (the install outcome's words where they overlap).
const char* ExitWord(int exitCode);

// {"result", "exitCode", "text", "hint", "socketError"}, printed when JSON
// was asked for, the status is not 0 and nothing was printed yet.
void FinishJsonRun(int exitCode);

}  // namespace vornctl
