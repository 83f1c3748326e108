#pragma once
// The outreach session's commands. Each runs on a thread of its own and holds the session lock
// for its whole run; `stop_session` and `start_session` end a running step through
// AppState::cancel_session without that lock.
#include "app/src/commands.hpp"

namespace lib::detail::outreach {

using Reply = Result<std::string, std::string>;

Reply start_session(AppState* s, EventSink& e, const Call& c);
Reply session_next(AppState* s, EventSink& e, const Call& c);
Reply session_previous(AppState* s, EventSink& e, const Call& c);
Reply stop_session(AppState* s, EventSink& e, const Call& c);
Reply delete_flow(AppState* s, EventSink& e, const Call& c);
// Ends the session when it works a flow of the project, as deleting its flow does; the caller
// holds the session lock.
void end_project_session(AppState& s, int64_t project_id);
Reply session_mark(AppState* s, EventSink& e, const Call& c);
Reply session_refill(AppState* s, EventSink& e, const Call& c);
Reply session_auto_submit(AppState* s, EventSink& e, const Call& c);

}  // namespace lib::detail::outreach
