// The hand-written scans give exactly the matches of the patterns they stand in for. Small
// generated pages made of the pieces that matter (openers, closers, quotes, ">" and text) are
// run through both.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/enrich/contact_links.hpp"
#include "core/enrich/name_scan.hpp"
#include "core/enrich/people.hpp"

namespace {

// Joins n pieces, drawn with repetition; n of 0 gives an empty page. The generator is passed by
// reference so that each call continues its sequence; a copy would build pages from the same draws
// over and over. The list must not be empty, or size() - 1 would wrap around.
std::string random_page(std::mt19937& rng, const std::vector<std::string>& pieces, int n) {
  std::string s;
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  for (int i = 0; i < n; ++i) s += pieces[pick(rng)];
  return s;
}

TEST(LinearForms, StripBlocksMatchesThePattern) {
  // The near misses matter most here: "<scripts" and "<script_" test where a tag name ends, mixed
  // case tests matching of closers, and openers without ">" can run on into the next piece.
  const std::vector<std::string> pieces = {"<script",     "<SCRIPT>",   "</script>",   "<style",
                                           "</style>",    "<noscript>", "</noscript>", "<template",
                                           "</Template>", "<scripts",   "<script_",    "x",
                                           " ",           ">",          "<",           "é"};
  // A fixed seed makes a failing page come up again on the next run.
  std::mt19937 rng(7);
  for (int i = 0; i < 4000; ++i) {
    // Lengths run from 0 to 39 pieces, 100 pages of each over the 4000 rounds, so the empty page
    // is covered too.
    const std::string page = random_page(rng, pieces, i % 40);
    // The pattern is the reference and the scan must equal it byte for byte. The assertion ends
    // the test at the first difference and prints the page that caused it.
    ASSERT_EQ(enrich::strip_blocks(page), enrich::strip_blocks_re().replace_all(page, " ")) << page;
  }
}

TEST(LinearForms, NameScanMatchesThePattern) {
  const std::vector<std::string> pieces = {"<h2>",
                                           "<H3 id=x>",
                                           "</h3>",
                                           "<strong>",
                                           "</STRONG>",
                                           "<b>",
                                           "</b>",
                                           "<b class=\"name\">",
                                           "<i class='x-name'>",
                                           "</i>",
                                           "<div class=\"name",
                                           "\">",
                                           "'",
                                           "\"",
                                           ">",
                                           "<",
                                           "x",
                                           " ",
                                           "<b_",
                                           "<h7>",
                                           "</h7>",
                                           "class=",
                                           "name",
                                           "<span class=name>",
                                           "</span>"};
  std::mt19937 rng(11);
  for (int i = 0; i < 6000; ++i) {
    const std::string page = random_page(rng, pieces, i % 30);
    std::vector<enrich::detail::NameMatch> want;
    // Rebuilds the scan's own result type from the pattern's matches, so that positions are
    // compared as well as text. Two matches with equal text at different places would otherwise
    // look the same.
    for (const auto& m : enrich::name_candidates_re().all(page)) {
      enrich::detail::NameMatch n;
      // The match is a view into page, so subtracting the start of the page gives a byte offset.
      // This holds only while page is alive and unchanged.
      n.start = static_cast<std::size_t>(m.whole().data() - page.data());
      n.end = n.start + m.whole().size();
      // The pattern has two alternatives, each with its own group. When group 1 took no part, the
      // name is in group 2, which is why the next line may read it without a check.
      n.group = m.group(1) ? 1 : 2;
      const auto g = m.group(1) ? *m.group(1) : *m.group(2);
      n.group_start = static_cast<std::size_t>(g.data() - page.data());
      n.group_end = n.group_start + g.size();
      want.push_back(n);
    }
    const auto got = enrich::detail::name_candidates(page);
    // The counts must agree before the loop below, which uses the index of got to read want.
    ASSERT_EQ(got.size(), want.size()) << page;
    for (std::size_t k = 0; k < got.size(); ++k) {
      ASSERT_EQ(got[k].start, want[k].start) << page;
      ASSERT_EQ(got[k].end, want[k].end) << page;
      ASSERT_EQ(got[k].group, want[k].group) << page;
      ASSERT_EQ(got[k].group_start, want[k].group_start) << page;
      ASSERT_EQ(got[k].group_end, want[k].group_end) << page;
    }
  }
}

}  // namespace

namespace {

TEST(LinearForms, ReplaceTagsMatchesThePattern) {
  // Single "<" and ">" pieces produce empty tags, unclosed tags and stray closers; the line break
  // tests tags that span lines, and the two-byte letter tests that text is copied whole.
  const std::vector<std::string> pieces = {"<", ">", "a", "\n", "<b>", "é", " "};
  std::mt19937 rng(5);
  for (int i = 0; i < 3000; ++i) {
    const std::string page = random_page(rng, pieces, i % 25);
    // The replacement is a line break, not a blank as in the block test, so the scan has to insert
    // the string it is given.
    ASSERT_EQ(enrich::replace_tags(page, "\n"), enrich::tags_re().replace_all(page, "\n")) << page;
  }
}

}  // namespace
