#pragma once
// The status texts of a failed step that a client reads for their number:
// the progress answer's text when a program or the Windows Installer ended
// badly. The server writes them and the client reads them here, so both
// agree on every byte.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class StatusTextKind {
  kProgramExitCode,       // "Program exited with code N" (N in unsigned decimal)
  kProgramSignal,         // "Program ended by signal N"
  kProcessCreationError,  // "Process creation error no. N"
  kInstallerResult,       // "Windows Installer error no. N"
};

struct StatusText {
  StatusTextKind kind = StatusTextKind::kProgramExitCode;
  std::uint32_t number = 0;

  bool operator==(const StatusText&) const = default;
};

// What a program whose exit code could not be read leaves as its text.
inline constexpr std::string_view kProgramExitUnknownText =
    "Program ended, its exit code is unknown";

// The Windows Installer result that says it has started the restart that
// completes the installation (ERROR_SUCCESS_REBOOT_INITIATED), and the one
// that asks for that restart (ERROR_SUCCESS_REBOOT_REQUIRED).
inline constexpr std::uint32_t kInstallerRestartInitiated = 1641;
inline constexpr std::uint32_t kInstallerRestartRequired = 3010;

std::string FormatStatusText(StatusText text);

// Reads a status text as the server writes it, the whole text: the words,
// then a decimal number without leading zeros that fits 32 bits, and
// nothing else. Nothing for any other text.
std::optional<StatusText> ParseStatusText(std::string_view text);

// The first status text inside a longer message (an error entry that quotes
// it): the words anywhere, followed by such digits; what follows them does
// not count. Nothing when the message holds none.
std::optional<StatusText> FindStatusText(std::string_view text);
