#include "core/enrich/name_scan.hpp"

#include <algorithm>

#include "platform/regex/regex.hpp"
#include "platform/rt/ascii.hpp"

namespace enrich::detail {
namespace {

const regex::Regex& opener_re(int branch) {
  static const regex::Regex a = regex::Regex::fixed(R"((?is)<(?:h[2-6]|strong|b)\b[^>]*>)");
  static const regex::Regex b =
      regex::Regex::fixed(R"((?is)<[a-z0-9]+\b[^>]*class\s*=\s*["'][^"']*name[^"']*["'][^>]*>)");
  return branch == 0 ? a : b;
}

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

void collect(const regex::Regex& re, std::string_view text, std::vector<std::size_t>& starts,
             std::vector<std::size_t>& lens) {
  for (const auto& m : re.all(text)) {
    starts.push_back(static_cast<std::size_t>(m.whole().data() - text.data()));
    lens.push_back(m.whole().size());
  }
}

}  // namespace

Closers::Closers(std::string_view text) {
  static const regex::Regex a = regex::Regex::fixed(R"((?i)</(?:h[2-6]|strong|b)>)");
  static const regex::Regex b = regex::Regex::fixed(R"((?i)</[a-z0-9]+>)");
  collect(a, text, a_start, a_len);
  collect(b, text, b_start, b_len);

  // Class attributes whose value holds "name": the attribute up to its opening quote (found with
  // the branch's own case and blank rules), then "name" before the next quote of either kind.
  // Every search moves only forward.
  static const regex::Regex class_re = regex::Regex::fixed(R"((?i)class\s*=\s*["'])");
  const std::string low = ascii::lower(text);
  const std::string_view t = low;
  constexpr auto npos = std::string_view::npos;
  std::vector<std::size_t> good_class;
  std::size_t next_quote = 0, next_name = 0;
  bool quote_done = false, name_done = false;
  for (const auto& m : class_re.all(text)) {
    const std::size_t c = static_cast<std::size_t>(m.whole().data() - text.data());
    const std::size_t v = c + m.whole().size();
    if (!quote_done && next_quote < v) {
      next_quote = t.find_first_of("\"'", v);
      if (next_quote == npos) quote_done = true;
    }
    if (!name_done && next_name < v) {
      next_name = t.find("name", v);
      if (next_name == npos) name_done = true;
    }
    if (name_done || quote_done) break;
    if (next_name + 4 <= next_quote) good_class.push_back(c);
  }
  // A "<" and a tag name whose first ">" comes after one of those attributes.
  std::size_t gi = 0, next_gt = 0;
  bool gt_done = false;
  for (std::size_t s = t.find('<'); s != npos && gi < good_class.size(); s = t.find('<', s + 1)) {
    // The tag name may also begin with a letter that folds to a to z (the long s, the Kelvin sign).
    if (s + 1 >= t.size() || !(is_alnum(t[s + 1]) || static_cast<unsigned char>(t[s + 1]) >= 0x80))
      continue;
    while (gi < good_class.size() && good_class[gi] <= s) ++gi;
    if (gi == good_class.size()) break;
    if (!gt_done && next_gt <= s) {
      next_gt = t.find('>', s + 1);
      if (next_gt == npos) gt_done = true;
    }
    if (gt_done) break;
    if (good_class[gi] < next_gt) b_candidates.push_back(s);
  }
}

NameScanner::NameScanner(std::string_view text, const Closers& closers, std::size_t lo,
                         std::size_t hi)
    : text_(text), closers_(closers), p_(lo), hi_(hi) {
  // The last closer of each branch that lies wholly inside the range: an opening tag must end
  // before it, or its element can never close.
  const std::vector<std::size_t>* starts[2] = {&closers.a_start, &closers.b_start};
  const std::vector<std::size_t>* lens[2] = {&closers.a_len, &closers.b_len};
  for (int k = 0; k < 2; ++k) {
    const auto& s = *starts[k];
    auto it = std::lower_bound(s.begin(), s.end(), hi);
    while (it != s.begin()) {
      --it;
      const std::size_t i = static_cast<std::size_t>(it - s.begin());
      if (*it < lo) break;
      if (*it + (*lens[k])[i] <= hi) {
        last_close_[k] = *it;
        break;
      }
    }
  }
}

std::optional<std::pair<std::size_t, std::size_t>> NameScanner::opener(int k, std::size_t p) {
  if (!last_close_[k]) return std::nullopt;
  Opener& o = open_[k];
  // A search's answer holds for every later position up to the opener it found.
  if (o.searched && o.from <= p && (!o.found || o.found->first >= p)) return o.found;
  o.searched = true;
  o.from = p;
  o.found.reset();
  const std::size_t limit = *last_close_[k];
  std::size_t from = p;
  if (k == 1) {
    const auto& cand = closers_.b_candidates;
    const auto it = std::lower_bound(cand.begin(), cand.end(), p);
    from = it == cand.end() ? limit : *it;
  }
  if (from < limit) {
    const std::string_view sub = text_.substr(from, limit - from);
    if (auto m = opener_re(k).first(sub)) {
      const std::size_t s = from + static_cast<std::size_t>(m->whole().data() - sub.data());
      o.found = std::make_pair(s, s + m->whole().size());
    }
  }
  return o.found;
}

std::optional<NameMatch> NameScanner::next() {
  if (p_ >= hi_) return std::nullopt;
  const auto a = opener(0, p_);
  const auto b = opener(1, p_);
  if (!a && !b) {
    p_ = hi_;
    return std::nullopt;
  }
  // Leftmost start; at the same start the heading branch has priority.
  const int k = a && (!b || a->first <= b->first) ? 0 : 1;
  const auto [s, e] = k == 0 ? *a : *b;
  const auto& starts = k == 0 ? closers_.a_start : closers_.b_start;
  const auto& lens = k == 0 ? closers_.a_len : closers_.b_len;
  const auto it = std::lower_bound(starts.begin(), starts.end(), e);  // e is one past the ">"
  const std::size_t i = static_cast<std::size_t>(it - starts.begin());
  NameMatch m;
  m.start = s;
  m.group_start = e;
  m.group_end = *it;
  m.end = *it + lens[i];
  m.group = k + 1;
  p_ = m.end;
  return m;
}

std::vector<NameMatch> name_candidates(std::string_view text) {
  const Closers closers(text);
  NameScanner scan(text, closers, 0, text.size());
  std::vector<NameMatch> out;
  while (auto m = scan.next()) out.push_back(*m);
  return out;
}

}  // namespace enrich::detail
