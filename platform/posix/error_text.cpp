// The C library's text for the errno behind a Winsock number, read back
// through the socket backend's table.
#include "platform/error_text.h"

#include <netdb.h>

#include <cstring>

#include "platform/posix/socket_errors.h"
#include "platform/socket.h"

namespace platform {

std::string SystemErrorText(int winsockError) {
  switch (winsockError) {
    case kWsaHostNotFound:
      return gai_strerror(EAI_NONAME);
    case kWsaTryAgain:
      return gai_strerror(EAI_AGAIN);
    case kWsaNoRecovery:
      return gai_strerror(EAI_FAIL);
    default:
      break;
  }
  const int error = ErrnoForWinsock(winsockError);
  if (error == 0) return std::string();
  char text[512];
  return strerror_r(error, text, sizeof text);
}

}  // namespace platform
