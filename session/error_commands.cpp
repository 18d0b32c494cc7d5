/*
 * Handlers that send the next queued error or empty the error queue.
 */
#include "session/command_table.h"
#include "session/session_context.h"

std::int32_t NextErrorQuery(CSessionContext& session) { return session.SendNextError(); }

std::int32_t ClearErrors(CSessionContext& session) {
  session.ClearErrorQueue();
  return 1;
}
