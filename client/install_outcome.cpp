/*
 * Holds the one table that maps each installation result to its word, its vornctl exit code and
 * its success and restart flags, and answers every lookup from it. Rows are found by the result's
 * number, so the compile-time checks keep exactly one row per result, in enumeration order.
 * OutcomeRowOf guards the index, and ResultWord, Succeeded and ExitCodeOf all read through it.
 */
#include "client/install_outcome.h"

#include <array>

#include "client/exit_codes.h"

namespace {

using R = CInstallOutcome;

// clang-format off
constexpr std::array<COutcomeRow, 9> kRows = {{
    // result             word               exit code            succeeded reboot  rebooting
    {R::kInstalled,      "installed",       kExitOk,             true,     false,  false},
    {R::kRebootRequired, "reboot required", kExitRebootRequired, true,     true,   false},
    {R::kRebooting,      "rebooting",       kExitOk,             true,     true,   true},
    {R::kDelivered,      "delivered",       kExitOk,             true,     false,  false},
    {R::kFailed,         "failed",          kExitInstallFailed,  false,    false,  false},
    // Timed out and lost contact: the outcome is unknown.
    {R::kTimedOut,       "timed out",       kExitTimedOut,       false,    false,  false},
    {R::kUnreachable,    "unreachable",     kExitUnreachable,    false,    false,  false},
    {R::kAborted,        "aborted",         kExitAborted,        false,    false,  false},
    {R::kLostContact,    "lost contact",    kExitTimedOut,       false,    false,  false},
}};
// clang-format on

constexpr bool InEnumerationOrder() {
  // Row i must hold result i, because OutcomeRowOf indexes the array by the enumeration value
  // directly: kFailed is 4, and its row is kRows[4].
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    if (kRows[i].result != static_cast<R::Result>(i)) return false;
  }
  return true;
}
static_assert(InEnumerationOrder(), "one row per result, in the order of the enumeration");
// With the order check, a result added after kLostContact without its row fails to compile.
static_assert(kRows.size() == R::kLostContact + 1, "a row for every result");

}  // namespace

std::span<const COutcomeRow> OutcomeRows() { return kRows; }

const COutcomeRow& OutcomeRowOf(CInstallOutcome::Result result) {
  // A negative number becomes a huge index here (-1 turns into SIZE_MAX), so it also falls on the
  // kFailed row.
  const auto index = static_cast<std::size_t>(result);
  // A number that is no result reads as the failure it would be.
  return index < kRows.size() ? kRows[index] : kRows[R::kFailed];
}

const char* ResultWord(CInstallOutcome::Result result) { return OutcomeRowOf(result).word; }

bool CInstallOutcome::Succeeded() const { return OutcomeRowOf(result).succeeded; }

int ExitCodeOf(const CInstallOutcome& outcome) {
  // A state of -1 means no progress state was read, so such a failure exits with kExitServerError
  // instead of kExitInstallFailed; any other result, or a failure with a read state, takes its
  // row's code.
  if (outcome.result == CInstallOutcome::kFailed && outcome.state == -1) return kExitServerError;
  return OutcomeRowOf(outcome.result).exitCode;
}
