#pragma once
// Structured logging through one global subscriber with a per-target level filter.
//
// Targets are module paths such as "tarnwick_core::browser" or "corvantis_lib::runner"; a
// directive for "tarnwick_core" also covers every "tarnwick_core::..." target, and the most
// specific directive wins. The filter comes from CORVANTIS_LOG, e.g.
//   CORVANTIS_LOG="warn,tarnwick_core=info,corvantis_lib=debug,cdp=error"
// A valid value replaces the default list entirely; an invalid one is ignored silently.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/fmt/fmt.h>

#include "platform/rt/result.hpp"

namespace spdlog::sinks {
class sink;
}

namespace logging {

enum class Level { Trace = 0, Debug, Info, Warn, Error, Off };

struct Directive {
  std::string target;  // empty: every target
  Level level;
};

class Filter {
 public:
  // Parses "level" / "target=level" directives separated by commas; nullopt when any part is
  // not understood.
  static std::optional<Filter> parse(std::string_view text);
  // warn everywhere, info for the core library and the application, errors only for the
  // browser-protocol client.
  static Filter defaults();
  bool enabled(std::string_view target, Level level) const;
  const std::vector<Directive>& directives() const { return directives_; }

 private:
  std::vector<Directive> directives_;
};

inline constexpr const char* kFilterVariable = "CORVANTIS_LOG";
inline constexpr const char* kInstallFailed = "Unable to install global subscriber";

// The filter the environment asks for, or the defaults.
Filter filter_from_env();

// Installs the process-wide subscriber writing one line per event to standard output. A
// second install fails with kInstallFailed.
Result<void, std::string> install(Filter filter);
// For tests: the same, writing to the given sink, replacing whatever was installed.
void install_for_tests(Filter filter, std::shared_ptr<spdlog::sinks::sink> sink);
bool installed();

bool enabled(std::string_view target, Level level);
void write(std::string_view target, Level level, std::string_view message);

template <class... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (!enabled(target, level)) return;
  write(target, level, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::Trace, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::Debug, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::Info, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::Warn, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::Error, target, f, std::forward<Args>(args)...);
}

}  // namespace logging
