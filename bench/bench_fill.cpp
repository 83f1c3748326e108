// The fill script on a heavy page: 100 forms with 2,000 controls in all, in the real headless
// Chromium. Reports the wall time of one fill_form (evaluation and report reading); the page
// is loaded afresh before each fill, outside the timing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/browser/browser.hpp"
#include "core/flows/contact_form/contact_form.hpp"
#include "tests/tools/page_server.hpp"

namespace {

// Times scripted form fills in a live browser tab, on a generated page handed out by a local
// server. Each benchmark call launches one browser and one tab, uses them for all its iterations,
// and reports only the fill's own duration. The server must hold the page before the first load,
// and the tab is closed before its session.
std::filesystem::path chromium_test() {
  const char* d = std::getenv("CV_SOURCE_DIR");
  // Without the variable, the root is two levels above this source's path as the compiler was
  // given it, so a relative path makes the result depend on the working directory.
  std::filesystem::path src =
      d ? std::filesystem::path(d) : std::filesystem::path(__FILE__).parent_path().parent_path();
  return src / "tests/tools/chromium-test";
}

// 20 controls per form: six known fields, six other questions, two selects, a radio group of
// three, two check boxes and the message box.
std::string heavy_page() {
  std::string h = "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>";
  for (int f = 0; f < 100; ++f) {
    // The prefix keeps ids unique, so each label points into its own form: form 3 has the id
    // f3_email, while the name attribute stays plain "email" in every form.
    const std::string p = "f" + std::to_string(f) + "_";
    h += "<form id=\"" + p + "form\" action=\"send\" method=\"post\"><h2>Form " +
         std::to_string(f) + "</h2>";
    const char* known[][2] = {{"name", "Your name"},  {"email", "Email"},
                              {"phone", "Phone"},     {"company", "Company"},
                              {"website", "Website"}, {"subject", "Subject"}};
    for (auto& k : known)
      h += "<label for=\"" + p + k[0] + "\">" + k[1] + "</label><input id=\"" + p + k[0] +
           "\" name=\"" + k[0] + "\">";
    // The wording sits in a span with no label or id, so the markup itself does not tie a question
    // to its input.
    for (int q = 0; q < 6; ++q)
      h += "<div><span>Question " + std::to_string(q) + " *</span><input name=\"" + p + "q" +
           std::to_string(q) + "\" required></div>";
    for (int s = 0; s < 2; ++s) {
      h += "<label for=\"" + p + "s" + std::to_string(s) + "\">Choice " + std::to_string(s) +
           "</label><select id=\"" + p + "s" + std::to_string(s) +
           "\"><option value=\"\">-- Select --</option>";
      for (int o = 0; o < 5; ++o)
        h +=
            "<option value=\"" + std::to_string(o) + "\">Option " + std::to_string(o) + "</option>";
      h += "</select>";
    }
    h += "<fieldset><legend>How did you hear about us?</legend>";
    for (const char* r : {"search", "friend", "social"})
      h += std::string("<label><input type=\"radio\" name=\"") + p + "heard\" value=\"" + r +
           "\"> " + r + "</label>";
    h += "</fieldset><label><input type=\"checkbox\" name=\"" + p +
         "privacy\" required> I agree to the privacy policy</label><label><input "
         "type=\"checkbox\" name=\"" +
         p + "news\"> Send me marketing updates</label>";
    h += "<label for=\"" + p + "message\">Message</label><textarea id=\"" + p +
         "message\" name=\"message\"></textarea><button type=\"submit\">Send</button></form>";
  }
  return h + "</body></html>";
}

void BM_FillHeavyPage(benchmark::State& state) {
  cv_test::PageServer server;
  server.add("/heavy", heavy_page());
  browser::LaunchOptions lo;
  lo.chrome_path = chromium_test();
  auto session = browser::launch(lo);
  if (!session) {
    state.SkipWithError(session.error().display().c_str());
    return;
  }
  auto tab = browser::open_tab(*session);
  if (!tab) {
    state.SkipWithError(tab.error().display().c_str());
    // The browser is already running here, so it has to be closed before this early return.
    browser::close(std::move(*session));
    return;
  }
  flows::FillValues v;
  v.name = "Ada Lovelace";
  v.email = "ada@example.test";
  v.phone = "+44 20 7946 0000";
  v.company = "Analytical Ltd";
  v.website = "https://ada.example";
  v.subject = "Hello";
  v.message = "A short note.";
  v.custom = {{"hear", "friend"}, {"question", "Yes"}};
  v.agree_required = true;
  size_t controls = 0;
  for (auto _ : state) {
    // Without a new load, the second fill would meet the values the first one left in the
    // controls.
    if (!browser::go_to(tab->page, server.url("/heavy"))) {
      state.SkipWithError("page load failed");
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    auto r = contact_form::fill_form(tab->page, v);
    const auto took = std::chrono::steady_clock::now() - start;
    // An error and a page without a form are told apart for the message. Both break instead of
    // returning, so the tab and session are still closed below.
    if (!r || !r->found) {
      state.SkipWithError(r ? "no form found" : r.error().display().c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    benchmark::DoNotOptimize(r->fields.size());
  }
  // Each form counts 17 inputs, 2 selects and 1 textarea, so 100 forms give 2000; buttons are left
  // out. If the evaluation fails, the counter stays 0.
  auto n = browser::eval<uint64_t>(tab->page,
                                   "document.querySelectorAll('input, select, textarea').length");
  if (n) controls = *n;
  state.counters["controls"] = double(controls);
  browser::close_tab(std::move(*tab));
  browser::close(std::move(*session));
}
// Manual time makes the library use the durations set in the loop. Five repetitions of 10
// iterations give 50 fills, with a new browser for each repetition.
BENCHMARK(BM_FillHeavyPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
