// The contact-link pattern over whole pages: a 3 MB page that looks like a real site, and a 3 MB
// hostile page of anchors that never close.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/regex/regex.hpp"

namespace {

// Times a link pattern on three pages of about 3 MB and a word pattern on one short line. Each
// regex is a static built once, and the inputs are made before the timed loop, so the figures show
// matching alone.
const regex::Regex& anchor_re() {
  // Group 1 is the address and group 2 the inner markup up to the nearest closing tag. The address
  // may not be empty or start with '#', so '#top' gives no link.
  static const regex::Regex re =
      regex::Regex::fixed(R"((?is)<a\b[^>]*?href\s*=\s*["']([^"'#][^"']*)["'][^>]*>(.*?)</a>)");
  return re;
}

constexpr std::size_t kPageSize = 3'000'000;

std::string real_looking_page() {
  std::string page =
      "<!doctype html><html><head><meta charset=utf-8><title>Joe's Plumbing</title>"
      "<style>body{font-family:sans-serif}.nav a{color:#333}</style>"
      "<script>window.dataLayer=window.dataLayer||[];function gtag(){dataLayer.push(arguments)}"
      "</script></head><body><nav class=nav><a href=\"/\">Home</a> <a href=\"/about-us\">About"
      "</a> <a href=\"/contact\" class=\"btn\">Contact us</a></nav>";
  int i = 0;
  while (page.size() < kPageSize) {
    page += "<section><h2>Service ";
    page += std::to_string(i);
    // The literal is split after each no-break space because a hex escape would otherwise swallow
    // the digits that follow it.
    page +=
        "</h2><p>We fix boilers, radiators and leaks across the city, 24 hours a day. Call "
        "020\xC2\xA0"
        "7946\xC2\xA0"
        "0000 or <a href=\"mailto:info@joes.example\">e-mail us</a>."
        "</p><ul><li><a href=\"/services/";
    page += std::to_string(i);
    page +=
        "\" title=\"More\"><span>Read more</span></a></li><li><img src=\"/img/van.jpg\" "
        "alt=\"van\"></li></ul><div class=\"card\"><a href='#top'>Back to top</a></div>"
        "</section>\n";
    ++i;
  }
  page += "<footer><a href=\"/privacy\">Privacy</a></footer></body></html>";
  return page;
}

// Each opening tag is 12 bytes, so the page holds 250,000 of them in exactly 3,000,000 bytes.
std::string hostile_page() {
  std::string page;
  while (page.size() < kPageSize) page += "<a href='x'>";
  return page;
}

void BM_AnchorsRealLookingPage(benchmark::State& state) {
  const std::string page = real_looking_page();
  std::size_t found = 0;
  for (auto _ : state) {
    auto links = anchor_re().all(page);
    // Three links come from the navigation, two from each section and one from the footer, so n
    // sections give 2n + 4.
    found = links.size();
    benchmark::DoNotOptimize(links);
  }
  state.counters["links"] = static_cast<double>(found);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_AnchorsRealLookingPage)->Unit(benchmark::kMillisecond);

// Nothing matches here. A matcher that read on to the end from every opening tag would go through
// about 375 billion bytes.
void BM_AnchorsHostilePage(benchmark::State& state) {
  const std::string page = hostile_page();
  for (auto _ : state) {
    auto links = anchor_re().all(page);
    benchmark::DoNotOptimize(links);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_AnchorsHostilePage)->Unit(benchmark::kMillisecond);

// The same hostile page with one closing tag at the end: the match has to carry its groups
// across the whole page.
void BM_AnchorsHostilePageClosedAtEnd(benchmark::State& state) {
  std::string page = hostile_page();
  // The first anchor now runs to this tag, giving one match whose second group is 2,999,988 bytes
  // long.
  page += "</a>";
  for (auto _ : state) {
    auto links = anchor_re().all(page);
    benchmark::DoNotOptimize(links);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_AnchorsHostilePageClosedAtEnd)->Unit(benchmark::kMillisecond);

void BM_ShortTextWordBoundary(benchmark::State& state) {
  static const regex::ShortTextRegex re =
      regex::ShortTextRegex::fixed(R"((?i)\b(?:owner|founder|directeur|g\x{e9}rant)\b)");
  // No word matches: "gérant" is followed by another letter, so the closing word boundary fails
  // and the whole line is searched.
  const std::string text = "Marie Dupont, g\xC3\xA9rante et fondatrice de l'atelier";
  for (auto _ : state) {
    auto m = re.is_match(text);
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ShortTextWordBoundary);

}  // namespace

BENCHMARK_MAIN();
