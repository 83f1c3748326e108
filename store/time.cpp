#include "store/time.hpp"

#include <chrono>

namespace store {

std::string utc_text(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(buf, n);
}

std::string now() {
  return utc_text(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
}

namespace {

struct Date {
  int year, month, day;
  auto operator<=>(const Date&) const = default;
};

Date local_date(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return Date{tm.tm_year, tm.tm_mon, tm.tm_mday};
}

}  // namespace

std::time_t local_day_start(std::time_t now) {
  ::tzset();
  std::tm today{};
  localtime_r(&now, &today);
  const Date day{today.tm_year, today.tm_mon, today.tm_mday};

  // The local midnight, asked for as standard and as summer time: where it occurs twice both
  // answer and the earlier wins; where it does not exist neither gives back 00:00:00 that day.
  std::optional<std::time_t> best;
  for (int dst : {0, 1}) {
    std::tm probe{};
    probe.tm_year = day.year;
    probe.tm_mon = day.month;
    probe.tm_mday = day.day;
    probe.tm_isdst = dst;
    const std::time_t t = std::mktime(&probe);
    if (t == static_cast<std::time_t>(-1)) continue;
    std::tm back{};
    localtime_r(&t, &back);
    if (Date{back.tm_year, back.tm_mon, back.tm_mday} != day || back.tm_hour != 0 ||
        back.tm_min != 0 || back.tm_sec != 0)
      continue;
    if (!best || t < *best) best = t;
  }
  if (best && *best <= now) return *best;

  // No midnight today: the day begins when the clocks change. Search the instants between one
  // that surely lies on an earlier date (UTC offsets stay within 15 hours of the calendar's
  // midnight) and `now` for the first one on today's date.
  std::tm utc_midnight{};
  utc_midnight.tm_year = day.year;
  utc_midnight.tm_mon = day.month;
  utc_midnight.tm_mday = day.day;
  std::time_t lo = timegm(&utc_midnight) - 15 * 3600;  // on an earlier date
  std::time_t hi = now;                                // on today's date
  if (local_date(lo) >= day) return now;
  while (hi - lo > 1) {
    const std::time_t mid = lo + (hi - lo) / 2;
    if (local_date(mid) >= day) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return hi;
}

std::optional<std::time_t> parse_rfc3339(std::string_view s) {
  auto digits = [&](size_t at, size_t n, int& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int y, mo, d, h, mi, se;
  if (!digits(0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(5, 2, mo) || s[7] != '-' ||
      !digits(8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(11, 2, h) ||
      s[13] != ':' || !digits(14, 2, mi) || s[16] != ':' || !digits(17, 2, se))
    return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return std::nullopt;
  size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return std::nullopt;
  }
  int offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!digits(i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(i + 4, 2, om))
      return std::nullopt;
    offset = (oh * 60 + om) * 60 * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = se;
  return timegm(&tm) - offset;
}

}  // namespace store
