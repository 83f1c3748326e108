// The pattern dialect as the system's fixed patterns rely on it: Unicode \d, \s and \w on the
// linear-time engine, Unicode \b on the short-text engine, group participation, non-overlapping
// matches, and hostile pages that must not stall a check.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/regex/regex.hpp"

namespace {

using regex::Captures;
using regex::Regex;
using regex::ShortTextRegex;

#define NBSP "\xC2\xA0"
#define NNBSP "\xE2\x80\xAF"  // narrow no-break space, common in French phone numbers
#define IDEO_SPACE "\xE3\x80\x80"
#define ARABIC_3 "\xD9\xA3"
#define E_ACUTE "\xC3\xA9"

struct DialectCase {
  const char* pattern;
  const char* text;
  const char* want;  // the first match, or nullptr for no match
};

TEST(RegexDialect, UnicodeDigitsSpacesAndWordsOnTheLinearEngine) {
  const DialectCase cases[] = {
      {R"(\d{3}\s\d{3})", "tel 020" NBSP "555", "020" NBSP "555"},
      {R"(\d{3}\s\d{3})", "tel 020" NNBSP "555", "020" NNBSP "555"},
      {R"(\d{3}\s\d{3})", "tel 020" IDEO_SPACE "555", "020" IDEO_SPACE "555"},
      {R"(\d+)", "n " ARABIC_3 ARABIC_3 "!", ARABIC_3 ARABIC_3},
      {R"(\D+)", ARABIC_3 "ab" ARABIC_3, "ab"},
      {R"(\S+)", NBSP "ab" NBSP, "ab"},
      {R"(\w+)", "un caf" E_ACUTE "!", "un"},
      {R"(caf\w)", "un caf" E_ACUTE "!", "caf" E_ACUTE},
      {R"(\W+)", "caf" E_ACUTE " !x", " !"},
      // Inside character classes, negated or not.
      {R"([\d\s]+)", "x1" NBSP "2y", "1" NBSP "2"},
      {R"([^\s]+)", NBSP "ab" NBSP "c", "ab"},
      {R"([\S]+)", NBSP "ab" NBSP "c", "ab"},
      {R"([^\S]+)", "ab" NBSP " c", NBSP " "},
      {R"([\w.]+)", " caf" E_ACUTE ".fr ", "caf" E_ACUTE ".fr"},
      {R"([^\D]+)", "ab" ARABIC_3 "1c", ARABIC_3 "1"},
      // A hyphen right after a class escape stays a literal hyphen.
      {R"([\w-.]+)", " caf" E_ACUTE "-bar.fr! ", "caf" E_ACUTE "-bar.fr"},
      {R"([\s-]+)", "a" NBSP "- b", NBSP "- "},
      // A class that starts with "]", or "^]", keeps it as a member.
      {R"([]\s]+)", "a] " NBSP "b", "] " NBSP},
      {R"([^]\s]+)", "] ab" NBSP, "ab"},
      {R"([[:alpha:]\d]+)", "-ab" ARABIC_3 "-", "ab" ARABIC_3},
      // Escaped backslashes and quoted text are not class escapes.
      {R"(\\d)", R"(a\d1)", R"(\d)"},
      {R"(\\\d)", R"(\d \1)", R"(\1)"},
      {R"(\Q\d\E)", R"(1\d)", R"(\d)"},
      {R"([\]\d]+)", "a]1]b", "]1]"},
      // Case and dot flags.
      {R"((?i)contact)", "Get in touch: CONTACT", "CONTACT"},
      {R"((?s)a.b)", "a\nb", "a\nb"},
      {R"(a.b)", "a\nb", nullptr},
      // Leftmost-first alternatives.
      {R"(ab|abc)", "abc", "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.text);
    auto re = Regex::compile(c.pattern);
    ASSERT_TRUE(re.has_value()) << re.error();
    auto m = re->first(c.text);
    if (!c.want) {
      EXPECT_FALSE(m.has_value());
      EXPECT_FALSE(re->is_match(c.text));
      continue;
    }
    ASSERT_TRUE(m.has_value()) << "engine pattern: " << re->engine_pattern();
    EXPECT_EQ(m->whole(), c.want);
    EXPECT_TRUE(re->is_match(c.text));
  }
}

TEST(RegexDialect, UnicodeWordBoundaryOnTheShortTextEngine) {
  const DialectCase cases[] = {
      {R"(\bcaf\b)", "un caf" E_ACUTE " noir", nullptr},
      {R"(\bcaf)" E_ACUTE R"(\b)", "un caf" E_ACUTE " noir", "caf" E_ACUTE},
      {R"(\bcaf)" E_ACUTE R"(\b)", "des caf" E_ACUTE "s", nullptr},
      {R"(\b)" E_ACUTE R"(t)" E_ACUTE R"(\b)", "l'" E_ACUTE "t" E_ACUTE, E_ACUTE "t" E_ACUTE},
      {R"((?i)\bteam\b)", "Our TEAM!", "TEAM"},
      {R"(\d+\s\d+)", ARABIC_3 NBSP "12", ARABIC_3 NBSP "12"},
      {R"(^\d+$)", "12\n", nullptr},  // "$" means the very end, not before a final newline
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.text);
    auto re = ShortTextRegex::compile(c.pattern);
    ASSERT_TRUE(re.has_value()) << re.error();
    auto m = re->first(c.text);
    ASSERT_TRUE(m.has_value()) << m.error().message;
    if (!c.want) {
      EXPECT_FALSE(m->has_value());
      EXPECT_EQ(re->is_match(c.text), false);
      continue;
    }
    ASSERT_TRUE(m->has_value());
    EXPECT_EQ((*m)->whole(), c.want);
  }
}

// Both engines must agree on captures and on how successive matches are found.
template <class Re>
std::optional<Captures> first_of(const Re& re, std::string_view text) {
  if constexpr (std::is_same_v<Re, Regex>) {
    return re.first(text);
  } else {
    return re.first(text).value();
  }
}
template <class Re>
std::vector<Captures> all_of(const Re& re, std::string_view text) {
  if constexpr (std::is_same_v<Re, Regex>) {
    return re.all(text);
  } else {
    return re.all(text).value();
  }
}
template <class Re>
std::string replace_of(const Re& re, std::string_view text, std::string_view with) {
  if constexpr (std::is_same_v<Re, Regex>) {
    return re.replace_all(text, with);
  } else {
    return re.replace_all(text, with).value();
  }
}

template <class Re>
class BothEngines : public ::testing::Test {};
using Engines = ::testing::Types<Regex, ShortTextRegex>;
TYPED_TEST_SUITE(BothEngines, Engines);

TYPED_TEST(BothEngines, GroupThatDidNotTakePartIsAbsentNotEmpty) {
  auto re = TypeParam::fixed(R"((a)|(b)(c*))");
  auto m = first_of(re, "xb");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->whole(), "b");
  EXPECT_FALSE(m->group(1).has_value());
  ASSERT_TRUE(m->group(2).has_value());
  EXPECT_EQ(*m->group(2), "b");
  ASSERT_TRUE(m->group(3).has_value());  // took part, matched nothing
  EXPECT_EQ(*m->group(3), "");
  EXPECT_FALSE(m->group(9).has_value());
  EXPECT_EQ(m->group_or_empty(1), "");
  EXPECT_EQ(re.group_count(), 3u);

  // On the empty text too.
  auto e = first_of(TypeParam::fixed(R"((x)?(y*))"), "");
  ASSERT_TRUE(e.has_value());
  EXPECT_FALSE(e->group(1).has_value());
  EXPECT_TRUE(e->group(2).has_value());
}

TYPED_TEST(BothEngines, MatchesNeverOverlap) {
  struct Case {
    const char* pattern;
    const char* text;
    std::vector<std::string> want;
    const char* replaced;  // every match replaced by "-"
  } cases[] = {
      {"aa", "aaaaa", {"aa", "aa"}, "--a"},
      {"x*", "abxd", {"", "", "x", ""}, "-a-b-d-"},
      {"x*", E_ACUTE "x", {"", "x"}, "-" E_ACUTE "-"},
      {"", "ab", {"", "", ""}, "-a-b-"},
      {R"(\d+)", "a1b22c333", {"1", "22", "333"}, "a-b-c-"},
      {"<[^>]*>", "<p>Hi <b>you</b></p>", {"<p>", "<b>", "</b>", "</p>"}, "-Hi -you--"},
      {"z", "abc", {}, "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.text);
    auto re = TypeParam::fixed(c.pattern);
    std::vector<std::string> got;
    for (const auto& m : all_of(re, c.text)) got.emplace_back(m.whole());
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(replace_of(re, c.text, "-"), c.replaced);
  }
}

TYPED_TEST(BothEngines, ReplacementTextIsLiteralAndReplacerSeesGroups) {
  auto re = TypeParam::fixed(R"((\w+)@(\w+))");
  EXPECT_EQ(replace_of(re, "a@b c@d", "$1"), "$1 $1");
  auto swapped = re.replace_all("a@b c@d", [](const Captures& m) {
    return std::string(*m.group(2)) + "@" + std::string(*m.group(1));
  });
  if constexpr (std::is_same_v<TypeParam, Regex>) {
    EXPECT_EQ(swapped, "b@a d@c");
  } else {
    EXPECT_EQ(swapped.value(), "b@a d@c");
  }
}

TEST(RegexCompile, ErrorsAreReportedAndFixedPatternsStopTheProgram) {
  EXPECT_FALSE(Regex::compile("(").has_value());
  EXPECT_FALSE(Regex::compile("(?<=a)b").has_value());   // look-behind is outside the dialect
  EXPECT_FALSE(Regex::compile(R"((a)\1)").has_value());  // and back-references
  EXPECT_FALSE(Regex::compile(R"([\W])").has_value());
  EXPECT_FALSE(ShortTextRegex::compile("(").has_value());
  EXPECT_DEATH((void)Regex::fixed("(unclosed"), "static regex");
  EXPECT_DEATH((void)ShortTextRegex::fixed("[z-a]"), "static regex");
}

TEST(ShortTextRegex, LimitsAndBadTextAreErrorsNotMisses) {
  auto re = ShortTextRegex::fixed(R"((a+)+$)");
  std::string text(40, 'a');
  text += '!';
  auto m = re.first(text);
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().kind, regex::MatchError::kLimit);
  EXPECT_FALSE(re.is_match(text).has_value());
  EXPECT_FALSE(re.all(text).has_value());
  EXPECT_FALSE(re.replace_all(text, "").has_value());

  // A repeated group over a few thousand bytes fits the per-thread stack; far beyond that the
  // stack runs out, and that is an error too.
  auto rep = ShortTextRegex::fixed(R"(^(?:(a)|b)*$)");
  std::string ab;
  while (ab.size() < 5'000) ab += "ab";
  EXPECT_EQ(rep.is_match(ab), true);
  while (ab.size() < 1'000'000) ab += "ab";
  auto deep = rep.is_match(ab);
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().kind, regex::MatchError::kLimit);

  auto bad = ShortTextRegex::fixed("a").first("a\xFF");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, regex::MatchError::kInvalidText);
}

// Fixed patterns are shared by the website checks that run at once; each match brings its own
// working memory (and, for the short-text engine, its own stack).
TEST(RegexShared, OnePatternServesManyThreads) {
  static const auto page_re = Regex::fixed(R"((\d+)-(\w+))");
  static const auto short_re = ShortTextRegex::fixed(R"(^(?:(a)|b)*$)");
  std::string ab;
  while (ab.size() < 5'000) ab += "ab";
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const std::string text = "x " + std::to_string(t) + "-caf" E_ACUTE " y";
      for (int i = 0; i < 200; ++i) {
        auto m = page_re.first(text);
        if (!m || m->group_or_empty(1) != std::to_string(t)) ++wrong;
        if (short_re.is_match(ab) != true) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The contact-link pattern over a 3 MB page of links that never close: a backtracking engine
// would take minutes; this must simply finish (its speed is measured in the benchmark).
TEST(RegexHostile, UnclosedAnchorsOverAWholePageFinish) {
  const auto anchor =
      Regex::fixed(R"((?is)<a\b[^>]*?href\s*=\s*["']([^"'#][^"']*)["'][^>]*>(.*?)</a>)");
  std::string page;
  while (page.size() < 3'000'000) page += "<a href='x'>";
  EXPECT_FALSE(anchor.is_match(page));
  EXPECT_TRUE(anchor.all(page).empty());

  page += "<a href='/contact'>Contact</a>";
  auto links = anchor.all(page);
  ASSERT_EQ(links.size(), 1u);
  // Leftmost-first: the match starts at the first unclosed tag and runs to the only "</a>".
  EXPECT_EQ(links[0].group_or_empty(1), "x");
}

}  // namespace
