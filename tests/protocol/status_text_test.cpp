// The status texts the server writes for a failed step and the client reads
// back for their number.
#include "protocol/status_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(StatusTexts, EveryKindReadsBackWithItsNumber) {
  struct Row {
    StatusText status;
    const char* text;
  };
  for (const Row& row : {
           Row{{StatusTextKind::kProgramExitCode, 3}, "Program exited with code 3"},
           // Exit codes are unsigned: a Windows crash code stays whole.
           Row{{StatusTextKind::kProgramExitCode, 3221225477u},
               "Program exited with code 3221225477"},
           Row{{StatusTextKind::kProgramSignal, 9}, "Program ended by signal 9"},
           Row{{StatusTextKind::kProcessCreationError, 2}, "Process creation error no. 2"},
           Row{{StatusTextKind::kInstallerResult, 1641}, "Windows Installer error no. 1641"},
           Row{{StatusTextKind::kInstallerResult, 0}, "Windows Installer error no. 0"},
           Row{{StatusTextKind::kProgramExitCode, 4294967295u},
               "Program exited with code 4294967295"},
       }) {
    EXPECT_EQ(FormatStatusText(row.status), row.text);
    EXPECT_EQ(ParseStatusText(row.text), row.status) << row.text;
    EXPECT_EQ(FindStatusText("-200,\"Execution error; "s + row.text + "\""), row.status)
        << row.text;
  }
}

// Whatever a server sends, a text is read as a status text only when it is
// one whole; nothing overflows or reads past the text.
TEST(StatusTexts, NearMissesAndHostileTextsAreNone) {
  for (const std::string& text : {
           ""s,
           "Program exited with code "s,
           "Program exited with code x"s,
           "Program exited with code -3"s,
           "Program exited with code +3"s,
           "Program exited with code  3"s,
           "Program exited with code 3 "s,
           "Program exited with code 3\n"s,
           "Program exited with code 3\0"s,
           "Program exited with code 03"s,
           "Program exited with code 4294967296"s,
           "Program exited with code 99999999999999999999999"s,
           "program exited with code 3"s,
           " Program exited with code 3"s,
           "Windows Installer error no. 1641; restarting"s,
           "Windows Installer error no.1641"s,
           "Program ended, its exit code is unknown"s,
           std::string(100000, '9'),
           "Process creation error no. "s + std::string(100000, '0') + "2",
       }) {
    EXPECT_EQ(ParseStatusText(text), std::nullopt) << text.substr(0, 80);
  }
  // Inside a longer message the words must still be followed by a number
  // that fits; what comes after it does not count.
  EXPECT_EQ(FindStatusText("Program exited with code 4294967296"), std::nullopt);
  EXPECT_EQ(FindStatusText("Program exited with code "), std::nullopt);
  EXPECT_EQ(FindStatusText("nothing here"), std::nullopt);
  EXPECT_EQ(FindStatusText("Windows Installer error no. 1641; restarting"),
            (StatusText{StatusTextKind::kInstallerResult, 1641}));
  // The first of two texts counts, and a prefix without a number is passed over.
  EXPECT_EQ(FindStatusText("Program ended by signal x, Program ended by signal 15, "
                           "Program exited with code 1"),
            (StatusText{StatusTextKind::kProgramSignal, 15}));
}

}  // namespace
