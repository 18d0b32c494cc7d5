// The two federation queries a client asks while it identifies a server of
// protocol version 210 (the version this server reports): which server this
// is, and on which computer it runs.
#include "platform/system_info.h"
#include "protocol/text_format.h"
#include "session/command_table.h"
#include "session/session_context.h"
#include "session/session_host.h"

std::int32_t ServerIdQuery(CSessionContext& session) {
  return session.SendResponse(QuoteString(session.Host().GetServerId()));
}

std::int32_t HostNameQuery(CSessionContext& session) {
  return session.SendResponse(QuoteString(platform::HostName()));
}
