#pragma once
// Command bodies that other parts of the application call directly, and the command table the
// dispatcher serves.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/commands_args.hpp"
#include "app/src/records_replies.hpp"
#include "app/src/run_queue.hpp"
#include "platform/json/json.hpp"
#include "platform/rt/result.hpp"
#include "store/error.hpp"

namespace store {
class Store;
}

namespace lib {

class AppState;
class EventSink;

// Messages sent today, the daily maximum and the seconds left of the pause.
Result<OutreachLimits, std::string> outreach_limits(AppState& state);

namespace detail {

using Body = Result<std::string, std::string> (*)(AppState* state, EventSink& events,
                                                  const Call& call);

struct Command {
  std::string_view name;
  bool async;
  bool needs_state;
  Body body;
};

// The command by its exact name; nullptr when there is none.
const Command* find_command(std::string_view name);
// "state not managed ..." for a command that needs the application state when there is none.
std::string state_not_managed(std::string_view name);

}  // namespace detail
}  // namespace lib
