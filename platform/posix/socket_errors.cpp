/*
 * Translates between errno values and the Winsock numbers the service reports, through one table
 * of rows. Each row pairs an errno with a Winsock number and a direction: both ways, toward
 * Winsock only, or toward errno only. Both lookups scan the rows in table order and take the first
 * row whose direction allows that lookup, so the order of rows sharing a number decides the
 * answer. An errno without a usable row becomes 10022; a Winsock number without one becomes 0.
 */
#include "platform/posix/socket_errors.h"

#include <cerrno>

#include "platform/socket.h"

namespace platform {
namespace {

// Winsock numbers that the shared header does not name.
constexpr int kWsaEalready = 10037;
constexpr int kWsaEdestaddrreq = 10039;
constexpr int kWsaEprototype = 10041;
constexpr int kWsaEnoprotoopt = 10042;
constexpr int kWsaEprotonosupport = 10043;
constexpr int kWsaEsocktnosupport = 10044;
constexpr int kWsaEafnosupport = 10047;
constexpr int kWsaEnetreset = 10052;
constexpr int kWsaEisconn = 10056;
constexpr int kWsaEhostdown = 10064;

// One row serves "would block" both ways only while the two names agree.
static_assert(EAGAIN == EWOULDBLOCK);

// Short aliases keep each table row on one line.
constexpr SocketErrorWay kBoth = SocketErrorWay::kBoth;
constexpr SocketErrorWay kToWinsock = SocketErrorWay::kToWinsockOnly;
constexpr SocketErrorWay kToErrno = SocketErrorWay::kToErrnoOnly;

// Order matters where a number appears twice. For example, EBADF's toward-Winsock row comes first,
// so EBADF gives 10038. Reading 10038 back skips that row and reaches ENOTSOCK.
constexpr SocketErrorRow kRows[] = {
    {EINTR, kWsaEintr, kBoth},
    // A closed or never-opened handle: Winsock says "not a socket".
    {EBADF, kWsaEnotsock, kToWinsock},
    {EBADF, kWsaEbadf, kToErrno},
    {EACCES, kWsaEacces, kBoth},
    {EPERM, kWsaEacces, kToWinsock},
    {EFAULT, kWsaEfault, kBoth},
    {EINVAL, kWsaEinval, kBoth},
    {EMFILE, kWsaEmfile, kBoth},
    {ENFILE, kWsaEmfile, kToWinsock},
    {EAGAIN, kWsaEwouldblock, kBoth},
    {EINPROGRESS, kWsaEinprogress, kBoth},
    {EALREADY, kWsaEalready, kBoth},
    {ENOTSOCK, kWsaEnotsock, kBoth},
    {EDESTADDRREQ, kWsaEdestaddrreq, kBoth},
    {EMSGSIZE, kWsaEmsgsize, kBoth},
    {EPROTOTYPE, kWsaEprototype, kBoth},
    {ENOPROTOOPT, kWsaEnoprotoopt, kBoth},
    {EPROTONOSUPPORT, kWsaEprotonosupport, kBoth},
    {ESOCKTNOSUPPORT, kWsaEsocktnosupport, kBoth},
    {EOPNOTSUPP, kWsaEopnotsupp, kBoth},
    {EAFNOSUPPORT, kWsaEafnosupport, kBoth},
    {EADDRINUSE, kWsaEaddrinuse, kBoth},
    {EADDRNOTAVAIL, kWsaEaddrnotavail, kBoth},
    {ENETDOWN, kWsaEnetdown, kBoth},
    {ENETUNREACH, kWsaEnetunreach, kBoth},
    {ENETRESET, kWsaEnetreset, kBoth},
    {ECONNABORTED, kWsaEconnaborted, kBoth},
    {ECONNRESET, kWsaEconnreset, kBoth},
    // Writing to a connection the peer has reset.
    {EPIPE, kWsaEconnreset, kToWinsock},
    {ENOBUFS, kWsaEnobufs, kBoth},
    {ENOMEM, kWsaEnobufs, kToWinsock},
    {EISCONN, kWsaEisconn, kBoth},
    {ENOTCONN, kWsaEnotconn, kBoth},
    {ESHUTDOWN, kWsaEshutdown, kBoth},
    {ETIMEDOUT, kWsaEtimedout, kBoth},
    {ECONNREFUSED, kWsaEconnrefused, kBoth},
    {EHOSTDOWN, kWsaEhostdown, kBoth},
    {EHOSTUNREACH, kWsaEhostunreach, kBoth},
};

}  // namespace

// Exposes every row, with its direction, without copying the table.
std::span<const SocketErrorRow> SocketErrorRows() { return kRows; }

// Skips only rows marked toward errno only. For example, ENFILE matches its own row and gives
// 10024. EBADF stops at its first row and never reaches the 10009 row.
int WinsockErrorFor(int error) {
  for (const SocketErrorRow& row : kRows) {
    if (row.error == error && row.way != SocketErrorWay::kToErrnoOnly) return row.winsock;
  }
  // Also reached for errno 0 and for any errno the table lacks.
  return kWsaEinval;
}

// Skips rows marked toward Winsock only, so 10013 gives EACCES and never EPERM. 10054 gives
// ECONNRESET and never EPIPE.
int ErrnoForWinsock(int winsockError) {
  for (const SocketErrorRow& row : kRows) {
    if (row.winsock == winsockError && row.way != SocketErrorWay::kToWinsockOnly) {
      return row.error;
    }
  }
  // 0 for any Winsock number with no usable row, including the resolver numbers 11001 to 11003.
  return 0;
}

}  // namespace platform
