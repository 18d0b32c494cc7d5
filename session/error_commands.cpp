#include "session/command_table.h"
#include "session/session_context.h"

std::int32_t NextErrorQuery(CSessionContext& session) {
  // The entry goes even when the send failed: the session is ending then.
  const std::int32_t sent = session.SendResponse(session.errors.Front());
  session.errors.Pop();
  return sent;
}

std::int32_t ClearErrors(CSessionContext& session) {
  session.errors.Clear();
  return 1;
}
