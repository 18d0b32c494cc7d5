#pragma once
// The tools' JSON documents (vornctl --json, the web console's answers):
// what a server sent may be in the ANSI code page or not text at all, and a
// document must come out whole all the same.

#include <nlohmann/json.hpp>
#include <string>

#include "client/install_outcome.h"

// value indented for scripts, every string in it (keys too) made UTF-8 the
// way PeerTextToUtf8 does; bytes that still do not fit are replaced.
std::string ScriptJson(const nlohmann::json& value);

// The same, on one line: what the web console sends to its page.
std::string CompactJson(const nlohmann::json& value);

// The fields every JSON document that reports an installation's end
// carries, from the one table of outcomes (install_outcome.h): result (the
// word), succeeded, rebootRequired, rebooted (the restart is under way).
nlohmann::json OutcomeFields(CInstallOutcome::Result result);
