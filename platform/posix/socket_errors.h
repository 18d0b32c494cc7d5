#pragma once
// The one table between errno and the Winsock numbers the service shows:
// failures are translated through it into Winsock numbers, and a Winsock
// number is read back through it to the errno whose text the C library has.

#include <span>

namespace platform {

enum class SocketErrorWay {
  kBoth,
  // An errno without a Winsock twin, reported as the nearest number; that
  // number reads back as its own errno.
  kToWinsockOnly,
  // A Winsock number no failure here produces, still read back for its text.
  kToErrnoOnly,
};

struct SocketErrorRow {
  int error;
  int winsock;
  SocketErrorWay way;
};

std::span<const SocketErrorRow> SocketErrorRows();

// The Winsock number for errno `error`; 10022 (invalid argument) for one
// that has no row.
int WinsockErrorFor(int error);
// The errno behind a Winsock number; 0 for one that has no row.
int ErrnoForWinsock(int winsockError);

}  // namespace platform
