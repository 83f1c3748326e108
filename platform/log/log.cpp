/*
 * Decides by target and level which log events are wanted and sends them to one process-wide
 * spdlog logger. Filter::parse() turns text into directives, and set() publishes the filter and a
 * new logger together under one mutex. enabled() consults only the filter and write() only the
 * logger, so a caller of write() must have asked enabled() first, as the log() template does.
 * Before anything is installed, enabled() answers false and write() drops the message.
 */
#include "platform/log/log.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "platform/rt/ascii.hpp"

namespace logging {
namespace {

// Letter case does not matter. An unknown word gives nullopt, which lets the parser try it as a
// target instead.
std::optional<Level> parse_level(std::string_view s) {
  const std::string lower = ascii::lower(s);
  if (lower == "trace") return Level::Trace;
  if (lower == "debug") return Level::Debug;
  if (lower == "info") return Level::Info;
  if (lower == "warn" || lower == "warning") return Level::Warn;
  if (lower == "error") return Level::Error;
  if (lower == "off") return Level::Off;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Spaces and '=' are not in the accepted set, so a malformed directive is refused instead of
// becoming an odd target.
bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == ':' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// A directive's target covers the target itself and its "::" sub-targets.
bool covers(std::string_view directive, std::string_view target) {
  if (directive.empty()) return true;
  if (target.size() < directive.size() || target.substr(0, directive.size()) != directive) {
    return false;
  }
  // The two characters after the prefix must be "::". "tarnwick_core" thus covers
  // "tarnwick_core::browser" but not "tarnwick_core_extra", where they are "_e".
  return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

spdlog::level::level_enum to_spdlog(Level l) {
  switch (l) {
    case Level::Trace:
      return spdlog::level::trace;
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Info:
      return spdlog::level::info;
    case Level::Warn:
      return spdlog::level::warn;
    case Level::Error:
      return spdlog::level::err;
    case Level::Off:
      return spdlog::level::off;
  }
  return spdlog::level::off;
}

// The mutex guards both pointers, which stay null until set() runs. They are shared so that a
// thread can go on using a logger that has just been replaced.
struct Global {
  std::mutex m;
  std::shared_ptr<const Filter> filter;
  std::shared_ptr<spdlog::logger> logger;
};

Global& global() {
  // Built on first use, which C++ makes thread-safe, so logging does not depend on the order of
  // static initialisation.
  static Global g;
  return g;
}

void set(Filter filter, std::shared_ptr<spdlog::sinks::sink> sink) {
  auto logger = std::make_shared<spdlog::logger>("corvantis", std::move(sink));
  // Time stamp in UTC, the level, then "target: message" as written by write().
  logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %5l %v", spdlog::pattern_time_type::utc);
  // The logger itself lets everything through, leaving the decision to the filter; spdlog's
  // default level would drop debug and trace events.
  logger->set_level(spdlog::level::trace);
  // Each event is flushed at once, so lines already logged are not left in a buffer if the process
  // dies.
  logger->flush_on(spdlog::level::trace);
  auto& g = global();
  std::lock_guard lk(g.m);
  g.filter = std::make_shared<const Filter>(std::move(filter));
  g.logger = std::move(logger);
}

}  // namespace

std::optional<Filter> Filter::parse(std::string_view text) {
  Filter f;
  text = trim(text);
  if (text.empty()) return std::nullopt;
  size_t pos = 0;
  // The bound includes the end so that a trailing comma gives one last empty part, which ends the
  // loop: "warn," is read as "warn".
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view part = trim(text.substr(pos, comma - pos));
    pos = comma + 1;
    if (part.empty()) {
      if (comma == text.size()) break;
      continue;  // "warn,,info" tolerates an empty directive
    }
    const size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      // Levels are tried before targets, so a bare "debug" sets the level for everything, while a
      // bare "cdp" enables that target from trace up.
      auto lvl = parse_level(part);
      if (lvl) {
        f.directives_.push_back({"", *lvl});
      } else if (valid_target(part)) {
        // A bare target enables everything for it.
        f.directives_.push_back({std::string(part), Level::Trace});
      } else {
        return std::nullopt;
      }
    } else {
      // The split is at the first '='. "x=info=y" leaves "info=y" as its level and is refused, as
      // is "=info" with its empty target.
      std::string_view target = trim(part.substr(0, eq));
      auto lvl = parse_level(trim(part.substr(eq + 1)));
      if (!lvl || !valid_target(target)) return std::nullopt;
      f.directives_.push_back({std::string(target), *lvl});
    }
    if (comma == text.size()) break;
  }
  // Text made only of commas gets this far without any directive and counts as invalid.
  if (f.directives_.empty()) return std::nullopt;
  return f;
}

Filter Filter::defaults() {
  // The result is dereferenced unchecked, so this list must stay parseable when it is edited.
  return *parse("warn,tarnwick_core=info,corvantis_lib=info,cdp=error");
}

bool Filter::enabled(std::string_view target, Level level) const {
  // The most specific (longest) covering directive decides; later ones win ties. Nothing
  // covering means off, as with a filter that names no default level.
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    // With ">=" a later directive of equal length replaces an earlier one: "cdp=info,cdp=debug"
    // lets debug through.
    if (covers(d.target, target) && (!best || d.target.size() >= best->target.size())) best = &d;
  }
  return best && best->level != Level::Off && level >= best->level;
}

Filter filter_from_env() {
  if (const char* v = std::getenv(kFilterVariable)) {
    if (auto f = Filter::parse(v)) return *f;
  }
  return Filter::defaults();
}

Result<void, std::string> install(Filter filter) {
  static std::atomic<bool> done = false;
  // The exchange reads and sets the flag in one step, so of several threads calling at once just
  // one goes on. install_for_tests() neither reads nor sets it.
  if (done.exchange(true)) return fail(std::string(kInstallFailed));
  set(std::move(filter), std::make_shared<spdlog::sinks::stdout_sink_mt>());
  return {};
}

void install_for_tests(Filter filter, std::shared_ptr<spdlog::sinks::sink> sink) {
  set(std::move(filter), std::move(sink));
}

bool installed() {
  auto& g = global();
  std::lock_guard lk(g.m);
  return g.logger != nullptr;
}

bool enabled(std::string_view target, Level level) {
  auto& g = global();
  std::lock_guard lk(g.m);
  return g.filter && g.filter->enabled(target, level);
}

void write(std::string_view target, Level level, std::string_view message) {
  std::shared_ptr<spdlog::logger> logger;
  {
    auto& g = global();
    std::lock_guard lk(g.m);
    // The pointer is copied under the lock and used outside it, so a slow sink does not hold up
    // other threads, and the copy keeps the logger alive if it is replaced meanwhile.
    logger = g.logger;
  }
  if (!logger) return;
  // The message is passed as an argument, not as the format, so braces in it are printed as they
  // are.
  logger->log(to_spdlog(level), "{}: {}", target, message);
}

}  // namespace logging
