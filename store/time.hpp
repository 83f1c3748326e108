#pragma once
// Time texts as the store writes them, and the date arithmetic that works on them.
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace store {

// The current UTC time as every stored time is written: "%Y-%m-%dT%H:%M:%SZ", whole seconds.
// Such texts sort in time order, so the queries compare them as text.
std::string now();
// `t` in that form.
std::string utc_text(std::time_t t);

// The start of the local calendar day that holds `now`: the first instant whose local date is
// that day. That is the local midnight; the earlier one when the clocks go back over midnight
// and it occurs twice; and, where the clocks skip midnight, the moment of the change (the first
// instant of the day). Worked from the local calendar date in the process's time zone.
std::time_t local_day_start(std::time_t now);

// "YYYY-MM-DDTHH:MM:SS" with an optional fraction and "Z" or an offset; none otherwise.
std::optional<std::time_t> parse_rfc3339(std::string_view s);

}  // namespace store
