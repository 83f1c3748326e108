// The start of the local day under real time zones, and the time texts it works with.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "store/time.hpp"

namespace {

// Sets TZ for the test's life and restores the process's own afterwards.
class ScopedTz {
 public:
  explicit ScopedTz(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTz() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

std::time_t at(const char* text) {
  auto t = store::parse_rfc3339(text);
  if (!t) throw std::runtime_error(std::string("bad time ") + text);
  return *t;
}

}  // namespace

TEST(LocalDayStart, ClockChangesAndOrdinaryDays) {
  struct Case {
    const char* zone;
    const char* now;
    const char* start;
  };
  const Case cases[] = {
      // Midnight skipped (00:00 -> 01:00): the day begins at the change.
      {"America/Santiago", "2024-09-08T15:00:00Z", "2024-09-08T04:00:00Z"},
      {"America/Santiago", "2024-09-08T04:00:00Z", "2024-09-08T04:00:00Z"},
      {"America/Havana", "2024-03-10T20:00:00Z", "2024-03-10T05:00:00Z"},
      // Midnight twice (01:00 -> 00:00): the earlier one.
      {"America/Havana", "2024-11-03T12:00:00Z", "2024-11-03T04:00:00Z"},
      {"America/Havana", "2024-11-03T04:30:00Z", "2024-11-03T04:00:00Z"},
      // East of UTC: the local date is a day ahead of the UTC date.
      {"Asia/Tokyo", "2024-06-10T02:00:00Z", "2024-06-09T15:00:00Z"},
      {"Asia/Tokyo", "2024-06-09T15:00:00Z", "2024-06-09T15:00:00Z"},
      // Ordinary days, and the second before midnight.
      {"Europe/London", "2024-07-01T12:34:56Z", "2024-06-30T23:00:00Z"},
      {"Europe/London", "2024-01-15T23:59:59Z", "2024-01-15T00:00:00Z"},
      {"UTC", "2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      // The day after a skipped midnight is an ordinary one.
      {"America/Santiago", "2024-09-09T12:00:00Z", "2024-09-09T03:00:00Z"},
  };
  for (const auto& c : cases) {
    ScopedTz tz(c.zone);
    EXPECT_EQ(store::utc_text(store::local_day_start(at(c.now))), c.start)
        << c.zone << " at " << c.now;
  }
}

TEST(TimeTexts, Rfc3339ReadsWhatTheStoreWritesAndOffsets) {
  EXPECT_EQ(store::utc_text(at("2024-09-08T04:00:00Z")), "2024-09-08T04:00:00Z");
  EXPECT_EQ(store::utc_text(at("2024-09-08T06:30:00.250+02:30")), "2024-09-08T04:00:00Z");
  EXPECT_EQ(store::utc_text(at("2024-09-07T23:00:00-05:00")), "2024-09-08T04:00:00Z");
  for (const char* bad : {"", "2024-09-08", "2024-09-08T04:00:00", "2024-13-08T04:00:00Z",
                          "2024-09-08T04:00:00Zx", "2024-09-08T04:00:00.Z"})
    EXPECT_FALSE(store::parse_rfc3339(bad)) << bad;
}
