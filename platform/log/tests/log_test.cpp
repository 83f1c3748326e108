/*
 * Tests the log filter on its own, as a function from text, target and level to a yes or no, and
 * then the whole path from a log call to the text in a sink. The environment variable, the
 * installed logger and the once-only install are state of the whole process, so the tests that
 * touch them can affect others run in the same process.
 */
#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "platform/log/log.hpp"

namespace {

using logging::Filter;
using logging::Level;

struct Case {
  const char* filter;
  const char* target;
  Level level;
  bool enabled;
};

TEST(LogFilter, DirectivesMatchTargetsAndTheirSubTargets) {
  // Each row is judged by the longest directive that covers its target. In the default list
  // "cdp=error" outranks the bare "warn", so a warning from cdp is dropped while one from "other",
  // covered only by "warn", passes.
  const Case cases[] = {
      // the default list
      {"warn,tarnwick_core=info,corvantis_lib=info,cdp=error", "tarnwick_core", Level::Info, true},
      {"warn,tarnwick_core=info,corvantis_lib=info,cdp=error", "tarnwick_core::browser",
       Level::Info, true},
      {"warn,tarnwick_core=info,corvantis_lib=info,cdp=error", "tarnwick_core::browser",
       Level::Debug, false},
      {"warn,tarnwick_core=info,corvantis_lib=info,cdp=error", "corvantis_lib::runner", Level::Info,
       true},
      {"warn,tarnwick_core=info,corvantis_lib=info,cdp=error", "cdp", Level::Warn, false},
      {"warn,tarnwick_core=info,corvantis_lib=info,cdp=error", "cdp::transport", Level::Error,
       true},
      {"warn,tarnwick_core=info,corvantis_lib=info,cdp=error", "other", Level::Info, false},
      {"warn,tarnwick_core=info,corvantis_lib=info,cdp=error", "other", Level::Warn, true},
      // a prefix that is not a "::" boundary does not match
      {"error,tarnwick_core=debug", "tarnwick_core_extra", Level::Debug, false},
      // the most specific directive wins, whatever the order
      {"tarnwick_core::browser=debug,tarnwick_core=error", "tarnwick_core::browser", Level::Debug,
       true},
      {"tarnwick_core::browser=debug,tarnwick_core=error", "tarnwick_core::search", Level::Warn,
       false},
      // one level alone applies everywhere, the protocol client included
      {"debug", "cdp", Level::Debug, true},
      {"debug", "tarnwick_core", Level::Trace, false},
      {"off", "anything", Level::Error, false},
  };
  for (const auto& c : cases) {
    auto f = Filter::parse(c.filter);
    // The filter is dereferenced on the next line, so a failed parse has to end the test here.
    ASSERT_TRUE(f) << c.filter;
    EXPECT_EQ(f->enabled(c.target, c.level), c.enabled) << c.filter << " / " << c.target;
  }
}

TEST(LogFilter, InvalidTextIsRefused) {
  // In turn: nothing, only blanks, an unknown level, an empty target, a space inside the target,
  // and a second '=' that spoils the level.
  for (const char* bad : {"", "   ", "tarnwick_core=loud", "=info", "a b=info", "x=info=y"}) {
    EXPECT_FALSE(Filter::parse(bad).has_value()) << bad;
  }
}

TEST(LogFilter, EnvironmentReplacesTheDefaultsOnlyWhenValid) {
  setenv(logging::kFilterVariable, "debug", 1);
  EXPECT_TRUE(logging::filter_from_env().enabled("cdp", Level::Debug));
  // The spaces are what make this invalid; a single word would be accepted as a bare target.
  setenv(logging::kFilterVariable, "not a filter", 1);
  auto f = logging::filter_from_env();
  // These two answers together identify the default list: a leftover "debug" would let the cdp
  // warning through.
  EXPECT_FALSE(f.enabled("cdp", Level::Warn));
  EXPECT_TRUE(f.enabled("corvantis_lib", Level::Info));
  // Removed again so that later tests in this process do not inherit the value.
  unsetenv(logging::kFilterVariable);
}

TEST(Log, OneLinePerEventWithLevelTargetAndMessage) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  logging::install_for_tests(*Filter::parse("warn,corvantis_lib=info"), sink);
  logging::info("corvantis_lib::runner", "run {} started", 7);
  logging::debug("corvantis_lib::runner", "hidden");
  logging::info("tarnwick_core", "hidden too");
  const std::string text = out.str();
  // The search starts at the level because the time stamp before it differs on every run.
  EXPECT_NE(text.find("info corvantis_lib::runner: run 7 started\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
  // A single newline proves that the one wanted event was written once and that the two filtered
  // calls left not even an empty line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST(Log, SecondInstallFails) {
  // This can succeed only once per process, so no other test here may call install();
  // install_for_tests() does not use up that one call.
  auto first = logging::install(Filter::defaults());
  auto second = logging::install(Filter::defaults());
  EXPECT_TRUE(first.has_value());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "Unable to install global subscriber");
}

}  // namespace
