#include "platform/posix/socket_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/error_text.h"

namespace {

using platform::SocketErrorRow;
using platform::SocketErrorWay;

// A row that a row before it shadows in one direction would fail here too.
TEST(SocketErrors, EveryRowTranslatesTheWaysItClaims) {
  for (const SocketErrorRow& row : platform::SocketErrorRows()) {
    SCOPED_TRACE(std::string(strerrorname_np(row.error)) + " / " + std::to_string(row.winsock));
    if (row.way != SocketErrorWay::kToErrnoOnly) {
      EXPECT_EQ(platform::WinsockErrorFor(row.error), row.winsock);
    }
    if (row.way != SocketErrorWay::kToWinsockOnly) {
      EXPECT_EQ(platform::ErrnoForWinsock(row.winsock), row.error);
      EXPECT_EQ(platform::SystemErrorText(row.winsock), std::strerror(row.error));
    }
  }
}

// Every number a failure can turn into reads back as some errno's text, so
// no log line loses its explanation.
TEST(SocketErrors, EveryProducedNumberReadsBack) {
  for (const SocketErrorRow& row : platform::SocketErrorRows()) {
    SCOPED_TRACE(row.winsock);
    EXPECT_NE(platform::ErrnoForWinsock(row.winsock), 0);
  }
}

TEST(SocketErrors, NumbersWithoutARowFallBack) {
  EXPECT_EQ(platform::WinsockErrorFor(EDOM), 10022);
  EXPECT_EQ(platform::WinsockErrorFor(0), 10022);
  EXPECT_EQ(platform::ErrnoForWinsock(4242), 0);
  EXPECT_EQ(platform::ErrnoForWinsock(10022 + 1), 0);
}

// The numbers peers and logs have always shown for the errnos that have
// no twin of their own.
TEST(SocketErrors, BorrowedNumbersStayAsTheyWere) {
  const struct {
    int error;
    int winsock;
  } kCases[] = {{EBADF, 10038}, {EPERM, 10013},  {ENFILE, 10024},
                {EPIPE, 10054}, {ENOMEM, 10055}, {EAGAIN, 10035}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(strerrorname_np(c.error));
    EXPECT_EQ(platform::WinsockErrorFor(c.error), c.winsock);
  }
  EXPECT_EQ(platform::ErrnoForWinsock(10009), EBADF);
}

}  // namespace
