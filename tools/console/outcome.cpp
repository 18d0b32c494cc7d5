/*
 * Maps each failure kind to the HTTP status its answer carries.
 */
#include "tools/console/outcome.h"

namespace vornctl::console {

int HttpStatus(FailureKind kind) {
  switch (kind) {
    case FailureKind::kNotFound:
      return 404;
    case FailureKind::kConflict:
      return 409;
    case FailureKind::kRefused:
      return 400;
    case FailureKind::kUnavailable:
      return 503;
    case FailureKind::kPeerFailed:
      return 502;
  }
  // Reached only for a value outside the listed kinds; answers 500.
  return 500;
}

}  // namespace vornctl::console
