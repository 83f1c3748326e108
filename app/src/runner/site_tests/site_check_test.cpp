// The website-check run: the browser pass of one lead in real Chromium (the settle rule, the
// second page, script redirects, a navigation time-out, a stop before its turn) and the whole
// job over a real store (event order, the rendering tabs, no browser, a failed launch, stops).
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/src/events.hpp"
#include "app/src/run_jobs.hpp"
#include "app/src/runner/site_check.hpp"
#include "app/src/runner/worker.hpp"
#include "app/src/settings.hpp"
#include "core/audit/fetch.hpp"
#include "platform/json/json.hpp"
#include "platform/log/log.hpp"
#include "platform/rt/timeouts.hpp"
#include "store/store.hpp"
#include "tests/proc.hpp"
#include "tests/sites/site_server.hpp"

namespace {

using namespace std::chrono_literals;

// Events and log lines in the order they happened.
struct Recorder : lib::EventSink {
  std::mutex m;
  std::vector<std::pair<std::string, std::string>> lines;
  void emit(std::string_view event, std::string payload) noexcept override {
    std::lock_guard lk(m);
    lines.emplace_back(std::string(event), std::move(payload));
  }
  std::vector<json::Value> progress() {
    std::lock_guard lk(m);
    std::vector<json::Value> out;
    for (auto& [e, p] : lines)
      if (e == "enrich://progress") out.push_back(json::parse(p).value());
    return out;
  }
  size_t count(const std::string& event) {
    std::lock_guard lk(m);
    size_t n = 0;
    for (auto& l : lines) n += l.first == event;
    return n;
  }
};

class LogSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit LogSink(std::shared_ptr<Recorder> r) : r_(std::move(r)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // "target: message"; only the runner's own lines count here.
    std::string line(msg.payload.data(), msg.payload.size());
    const std::string prefix = "corvantis_lib::runner: ";
    if (line.starts_with(prefix)) r_->emit("log", line.substr(prefix.size()));
  }
  void flush_() override {}

 private:
  std::shared_ptr<Recorder> r_;
};

using sites::json_text;

// The threads of this process right now.
int thread_count() {
  return static_cast<int>(proc::status_number("/proc/self/status", "Threads:"));
}

// A figure of this process's /proc status in kB ("VmHWM:", the peak resident size).
long status_kb(const std::string& key) {
  return proc::status_number("/proc/self/status", key);
}

// Notes the most threads the process held whenever a lead was recorded.
struct ThreadWatch : Recorder {
  std::atomic<int> most{0};
  void emit(std::string_view event, std::string payload) noexcept override {
    const int now = thread_count();
    for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
    }
    Recorder::emit(event, std::move(payload));
  }
};

const std::string kFiller = [] {
  std::string s = "<p>";
  for (int i = 0; i < 90; ++i) s += "Family bakery baking bread daily. ";
  return s + "</p>";
}();

// A page the HTTP pass keeps back: an empty application shell that a script fills.
std::string shell(const std::string& script, const std::string& extra = "") {
  // Addresses are put together by the script (at('a', 'b.example')), so only what the page
  // shows holds them, never its source.
  return "<html><body><div id=\"root\"></div>" + extra +
         "<script>function at(a,b){return a+String.fromCharCode(64)+b;}" + script +
         "</script></body></html>";
}

std::string page_json(const std::string& body, const std::string& extra = "") {
  return "{\"body\": " + json_text(body) + (extra.empty() ? "" : ", " + extra) + "}";
}

std::filesystem::path wrapper() {
  return sites::source_dir() / "tests/tools/chromium-test";
}

class SiteRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv(audit::kLocalSitesVar, "1", 1);
    std::string sites = "{\"sites\": {";
    auto add = [&](const std::string& name, const std::string& pages) {
      if (sites.back() != '{') sites += ", ";
      sites += json_text(name + ".sites.localhost") + ": {\"pages\": {" + pages + "}}";
    };
    // The visible text reads 120, then 5,400 from 0.7 s on; an address that comes at 4.5 s is
    // after the wait.
    add("settle",
        "\"/\": " +
            page_json(shell("const r=document.getElementById('root');r.textContent='x'.repeat(120);"
                            "setTimeout(()=>{r.textContent=at('early','settle.sites.localhost')+' "
                            "'+'y'.repeat(5371);},700);"
                            "setTimeout(()=>{r.textContent+=' "
                            "'+at('late','settle.sites.localhost');},4500);")));
    // Grows at every reading; the address comes at 1 s.
    add("grow",
        "\"/\": " + page_json(shell(
                        "const r=document.getElementById('root');let n=0;"
                        "setInterval(()=>{n++;r.textContent+=' word'+n;if(n==10)r.textContent+=' "
                        "'+at('grow','grow.sites.localhost');},100);")));
    // The text stays empty (hidden); the markup gets an address at 1.2 s.
    add("empty",
        "\"/\": " +
            page_json(shell(
                "setTimeout(()=>{const h=document.createElement('div');h.style.display='none';"
                "h.textContent=at('hidden','empty.sites.localhost');document.body.appendChild(h);},"
                "1200);")));
    add("second",
        "\"/\": " + page_json(shell("", "<a href=\"/contact\">Contact</a><p>Welcome</p>")) +
            ", \"/contact\": " +
            page_json(shell("", "<a href=\"/contact-2\">Contact us</a><p>Form</p>")) +
            ", \"/contact-2\": " + page_json(shell("", "<p>third@second.sites.localhost</p>")));
    add("moves",
        "\"/\": " + page_json(shell("location.replace('/moved');")) + ", \"/moved\": " +
            page_json(
                "<html><body><p>Moved here.</p><p>moved@moves.sites.localhost</p></body></html>"));
    add("slow", "\"/\": " + page_json(shell(""), "\"delay_ms\": 3000"));
    for (int i = 0; i < 9; ++i)
      add("ok" + std::to_string(i),
          "\"/\": " + page_json("<html><body>" + kFiller + "<p>info@ok" + std::to_string(i) +
                                ".sites.localhost</p></body></html>"));
    for (int i = 0; i < 12; ++i) {
      std::string n = "spa" + std::to_string(i);
      // The address is put together by the script, so only a browser sees it.
      add(n,
          "\"/\": " + page_json(shell("setTimeout(()=>{document.getElementById('root').textContent="
                                      "'Write to '+at('" +
                                      n + "','" + n + ".sites.localhost');},300);"),
                                "\"delay_ms\": 600"));
    }
    // Pages whose scripts build far more markup than is ever read: 60 million characters, and
    // 46 million control characters that the protocol writes as six bytes each.
    struct Huge {
      std::string name, character, count;
    };
    for (const Huge& h :
         {Huge{"huge", "'x'", "60e6"}, Huge{"controls", "String.fromCharCode(1)", "46e6"}}) {
      add(h.name,
          "\"/\": " +
              page_json(shell(
                  "document.getElementById('root').textContent='Write to '+at('" + h.name + "','" +
                  h.name + ".sites.localhost');document.body.appendChild(document.createComment(" +
                  h.character + ".repeat(" + h.count + ")));")));
    }
    add("standin",
        "\"/\": " + page_json(shell("document.getElementById('root').textContent="
                                    "'Write to '+at('hello','standin.sites.localhost');")));
    for (int i = 0; i < 6; ++i)
      add("drip" + std::to_string(i),
          "\"/\": {\"drip_bps\": 1, \"body\": \"0123456789abcdefghij\"}");
    sites += "}}";
    server = new sites::Server(sites);
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
    ::unsetenv(audit::kLocalSitesVar);
  }

  void SetUp() override {
    saved_ = rt::timeouts();
    rt::timeouts().render_settle = 2s;
    server->clear_log();
    dir_ = std::filesystem::temp_directory_path() /
           ("cv-sitecheck-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(dir_);
    store_ = std::make_shared<store::Store>(store::open((dir_ / "leads.db").string()).value());
    project_ = store_->create_project("P")->id;
    search_run_ =
        store_->create_search_run(project_, "bakery", "Leeds", 1, 0, store::RunStatus::Done)->id;
    rec_ = std::make_shared<Recorder>();
    logging::install_for_tests(*logging::Filter::parse("warn,corvantis_lib=info"),
                               std::make_shared<LogSink>(rec_));
    settings_ = std::make_shared<lib::SharedSettings>();
    settings_->value.browser_path = wrapper().string();
  }
  void TearDown() override {
    rt::timeouts() = saved_;
    store_.reset();
    std::filesystem::remove_all(dir_);
  }

  static std::string site(const std::string& name, const std::string& path = "/") {
    return server->url(name + ".sites.localhost", path);
  }
  void add_lead(const std::string& name, std::string website = "") {
    store::Place p;
    p.name = name;
    p.place_id = "id-" + name;
    p.website = website.empty() ? site(name) : std::move(website);
    ASSERT_TRUE(store_->upsert_place(project_, search_run_, p));
  }
  runner::SiteRunEnd run(std::stop_token cancel = {}) {
    auto r = store_->create_enrich_run(project_, 0);
    runner::RunJob job;
    job.kind = runner::EnrichJob{};
    job.run_id = r->id;
    job.project_id = project_;
    runner::RunnerContext ctx{rec_, dir_, store_, settings_, nullptr};
    return runner::run_site_checks(ctx, job, std::get<runner::EnrichJob>(job.kind), cancel);
  }
  runner::SiteCheckState state() {
    runner::SiteCheckState s;
    s.events = rec_;
    s.store = store_;
    s.run_id = 1;
    s.project_id = project_;
    s.total = 1;
    return s;
  }
  // The record the HTTP pass keeps back for a site that needs the browser.
  static enrich::SiteCheck kept_back(const std::string& name) {
    enrich::SiteCheck c{"id-" + name, name, site(name), {}};
    c.record.facts = audit::SiteFacts::with_status("ok");
    c.record.health = audit::build_health(*c.record.facts);
    c.record.site_url = site(name);
    c.record.needs_browser = true;
    return c;
  }
  // Renders one lead with a fresh browser and returns its recorded progress event.
  json::Value render(const enrich::SiteCheck& lead, bool stopped_first = false) {
    auto session = browser::launch({std::nullopt, wrapper(), false, true});
    EXPECT_TRUE(session) << (session ? "" : session.error().display());
    std::stop_source cancel;
    if (stopped_first) cancel.request_stop();
    std::mutex lock;
    auto st = state();
    runner::BrowserPass pass{cancel.get_token(), *session, lock, st};
    runner::check_site_in_browser(pass, lead);
    browser::close(std::move(*session));
    auto events = rec_->progress();
    EXPECT_EQ(events.size(), 1u);
    return events.empty() ? json::Value() : events.back();
  }
  static std::optional<std::string> email_of(const json::Value& ev) {
    const json::Value* e = ev.find("email");
    if (!e || e->is_null()) return std::nullopt;
    return e->as_string();
  }
  store::PlaceRow row(const std::string& name) {
    auto page = store_->query_places(project_, store::PlaceFilter{}, 0, 1000);
    for (auto& r : page->rows)
      if (r.place.name == name) return r;
    ADD_FAILURE() << "no lead " << name;
    return {};
  }

  static sites::Server* server;
  static int counter_;
  rt::Timeouts saved_;
  std::filesystem::path dir_;
  std::shared_ptr<store::Store> store_;
  std::shared_ptr<Recorder> rec_;
  std::shared_ptr<lib::SharedSettings> settings_;
  int64_t project_ = 0, search_run_ = 0;
};
sites::Server* SiteRun::server = nullptr;
int SiteRun::counter_ = 0;

TEST_F(SiteRun, TheWaitEndsOnceTheTextHasSettled) {
  rt::timeouts().render_settle = 6s;
  add_lead("settle");
  auto ev = render(kept_back("settle"));
  EXPECT_EQ(email_of(ev), "early@settle.sites.localhost");
  EXPECT_EQ(ev.find("phase")->as_string(), "browser");
  // Read after the fourth reading, long before the address that comes at 4.5 s.
  EXPECT_EQ(row("settle").emails, std::vector<std::string>{"early@settle.sites.localhost"});
}

TEST_F(SiteRun, AGrowingPageIsReadAtTheDeadline) {
  EXPECT_EQ(email_of(render(kept_back("grow"))), "grow@grow.sites.localhost");
}

TEST_F(SiteRun, AnEmptyBodyWaitsTheWholeSettleTime) {
  EXPECT_EQ(email_of(render(kept_back("empty"))), "hidden@empty.sites.localhost");
}

TEST_F(SiteRun, OneContactPageAndNeverAThird) {
  auto ev = render(kept_back("second"));
  EXPECT_FALSE(email_of(ev).has_value());
  EXPECT_TRUE(ev.find("lead_score")->is_number());
  EXPECT_EQ(server->count("second.sites.localhost", "/contact"), 1);
  EXPECT_EQ(server->count("second.sites.localhost", "/contact-2"), 0);
}

TEST_F(SiteRun, AScriptRedirectIsFollowedThroughTheLocation) {
  add_lead("moves");
  auto ev = render(kept_back("moves"));
  EXPECT_EQ(email_of(ev), "moved@moves.sites.localhost");
  // The merged page is the one the script moved to, not the one navigated to.
  EXPECT_EQ(row("moves").email_source, site("moves", "/moved"));
}

TEST_F(SiteRun, ANavigationTimeOutRecordsTheLeadAsItWas) {
  rt::timeouts().page_load = 1s;
  auto lead = kept_back("slow");
  add_lead("slow");
  auto ev = render(lead);
  EXPECT_FALSE(email_of(ev).has_value());
  auto r = row("slow");
  EXPECT_EQ(r.enrich_status, "not_found");
}

TEST_F(SiteRun, AStopBeforeItsTurnOpensNoTab) {
  auto ev = render(kept_back("settle"), true);
  EXPECT_FALSE(email_of(ev).has_value());
  EXPECT_EQ(ev.find("phase")->as_string(), "browser");
  EXPECT_EQ(server->count("settle.sites.localhost", "/"), 0);
}

// A page that builds tens of millions of characters is read only as far as the cut, in the
// page: the lead is recorded with what the start of the page shows, the lead rendered beside it
// in another tab still gets its result, and the run ends "done".
TEST_F(SiteRun, AHugePageIsCutBeforeItLeavesTheBrowser) {
  settings_->value.workers = 2;
  // The neighbour's text keeps changing, so it is read at the end of the settle time, long
  // after the huge page has settled and been read.
  rt::timeouts().render_settle = 6s;
  // Reading 3,000,000 control characters, six bytes each in the answer, takes seconds under the
  // sanitizers.
  rt::timeouts().browser_command = 90s;
  for (const std::string name : {"huge", "controls"}) {
    SCOPED_TRACE(name);
    // A project of its own for each page, so every run starts from unchecked leads.
    project_ = store_->create_project(name)->id;
    search_run_ =
        store_->create_search_run(project_, "bakery", "Leeds", 1, 0, store::RunStatus::Done)->id;
    add_lead(name);
    add_lead("grow");
    [[maybe_unused]] const long peak_before = status_kb("VmHWM:");
    auto end = run();
    EXPECT_EQ(end.status, store::RunStatus::Done);
    EXPECT_EQ(row(name).email, name + "@" + name + ".sites.localhost");
    EXPECT_EQ(row("grow").email, "grow@grow.sites.localhost");
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // What crosses is at most 3,000,000 characters (18 MB as control-character escapes). The
    // sanitizers' shadow memory makes the figure meaningless in their builds.
    EXPECT_LT(status_kb("VmHWM:") - peak_before, 100 * 1024) << "kB";
#endif
  }
}

TEST_F(SiteRun, MarkupIsCutInsideNoCharacter) {
  std::string s = "ab\xc3\xa9";  // "abé"
  std::string a = s;
  runner::cut_utf8(a, 3);
  EXPECT_EQ(a, "ab");
  std::string b = s;
  runner::cut_utf8(b, 4);
  EXPECT_EQ(b, s);
  std::string c = "a\xe2\x82\xac";  // "a€"
  runner::cut_utf8(c, 2);
  EXPECT_EQ(c, "a");
  EXPECT_EQ(runner::render_tabs(0), 1u);
  EXPECT_EQ(runner::render_tabs(3), 3u);
  EXPECT_EQ(runner::render_tabs(12), 8u);
}

// Many kept-back leads at one small page in real Chromium: the pass holds a thread for each tab
// and the tab's own request task, however many leads wait, and renders every lead once.
TEST_F(SiteRun, ThePassHoldsAThreadPerTabWhateverTheLeads) {
  rt::timeouts().render_settle = 0s;  // the page is whole once loaded
  constexpr size_t kLeads = 40;
  constexpr int kTabs = 8;
  std::vector<enrich::SiteCheck> kept;
  std::vector<std::string> names;
  for (size_t i = 0; i < kLeads; ++i) {
    enrich::SiteCheck c = kept_back("standin");
    c.name = "lead" + std::to_string(i);
    c.key = "id-" + c.name;
    names.push_back(c.name);
    kept.push_back(std::move(c));
  }
  auto session = browser::launch({std::nullopt, wrapper(), false, true});
  ASSERT_TRUE(session) << session.error().display();
  auto watch = std::make_shared<ThreadWatch>();
  runner::SiteCheckState st = state();
  st.events = watch;
  st.total = kLeads;
  const int before = thread_count();
  runner::render_kept_back(*session, st, kept, kTabs, {});
  browser::close(std::move(*session));
  EXPECT_LE(watch->most.load(), before + 2 * kTabs + 1) << "threads before: " << before;
  std::vector<std::string> recorded;
  size_t found = 0;
  for (const json::Value& ev : watch->progress()) {
    recorded.push_back(ev.find("name")->as_string());
    found += email_of(ev) == "hello@standin.sites.localhost";
  }
  EXPECT_EQ(found, kLeads);
  std::sort(recorded.begin(), recorded.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(recorded, names);
}

// Two thousand kept-back leads through the browser pass's pool, with a stand-in for rendering
// the page: one thread per tab however many leads wait, and one tab takes them in list order.
TEST(KeptBackPool, AThreadPerTabAndTheListOrder) {
  constexpr size_t kLeads = 2000;
  std::vector<enrich::SiteCheck> kept;
  std::vector<std::string> names;
  for (size_t i = 0; i < kLeads; ++i) {
    const std::string name = "lead" + std::to_string(i);
    kept.push_back({"id-" + name, name, "http://" + name + ".example/", {}});
    names.push_back(name);
  }
  for (uint64_t tabs : {1u, 8u}) {
    SCOPED_TRACE("tabs " + std::to_string(tabs));
    const int before = thread_count();
    std::atomic<int> most{0};
    std::mutex m;
    std::vector<std::string> order;
    runner::for_each_kept_back(kept, tabs, [&](const enrich::SiteCheck& lead) {
      const int now = thread_count();
      for (int n = most.load(); now > n && !most.compare_exchange_weak(n, now);) {
      }
      std::lock_guard lk(m);
      order.push_back(lead.name);
    });
    // One spare: a sanitizer's runtime starts a helper thread with the first thread it sees.
    EXPECT_LE(most.load(), before + static_cast<int>(tabs) + 1) << "threads before: " << before;
    ASSERT_EQ(order.size(), kLeads);
    if (tabs == 1) {
      EXPECT_EQ(order, names);
    } else {
      std::vector<std::string> sorted = order, want = names;
      std::sort(sorted.begin(), sorted.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(sorted, want);
    }
  }
}

TEST_F(SiteRun, HttpResultsFirstThenTheRenderedOnes) {
  for (int i = 0; i < 9; ++i) add_lead("ok" + std::to_string(i));
  for (int i = 0; i < 3; ++i) add_lead("spa" + std::to_string(i));
  auto end = run();
  EXPECT_EQ(end.status, store::RunStatus::Done);
  std::vector<std::string> order;
  {
    std::lock_guard lk(rec_->m);
    for (auto& [e, p] : rec_->lines) {
      if (e == "log" && p.starts_with("Rendering")) order.push_back(p);
      if (e == "enrich://progress") order.push_back(json::parse(p)->find("phase")->as_string());
    }
  }
  std::vector<std::string> want(9, "http");
  want.push_back("Rendering 3 JavaScript sites in the browser");
  want.insert(want.end(), 3, "browser");
  EXPECT_EQ(order, want);
  auto events = rec_->progress();
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].find("total")->as_uint(), 12u);
    EXPECT_EQ(events[i].find("done")->as_uint(), i + 1);
  }
  EXPECT_EQ(events.back().find("found")->as_uint(), 12u);
  EXPECT_EQ(row("spa1").email, "spa1@spa1.sites.localhost");
  EXPECT_EQ(row("ok1").email, "info@ok1.sites.localhost");
  EXPECT_EQ(row("spa1").enrich_status, "found");
}

TEST_F(SiteRun, TheWorkersSettingBoundsTheTabs) {
  rt::timeouts().render_settle = 1s;
  rt::timeouts().render_pause = 200ms;
  for (int i = 0; i < 10; ++i) add_lead("spa" + std::to_string(i));
  struct Case {
    uint64_t workers;
    int peak;
  };
  for (const Case& c : {Case{0, 1}, Case{12, 8}}) {
    settings_->value.workers = c.workers;
    auto r = store_->create_enrich_run(project_, 0);
    runner::RunJob job;
    job.kind = runner::EnrichJob{std::nullopt, true};
    job.run_id = r->id;
    job.project_id = project_;
    runner::RunnerContext ctx{rec_, dir_, store_, settings_, nullptr};
    server->clear_log();
    auto end = runner::run_site_checks(ctx, job, std::get<runner::EnrichJob>(job.kind), {});
    EXPECT_EQ(end.status, store::RunStatus::Done);
    // The bound is what is checked: on a loaded machine fewer tabs may overlap, but with
    // room for more than one, more than one is open at some point.
    EXPECT_LE(server->browser_peak(), c.peak) << "workers " << c.workers;
    EXPECT_GE(server->browser_peak(), c.peak > 1 ? 2 : 1) << "workers " << c.workers;
  }
}

TEST_F(SiteRun, WithoutABrowserTheKeptBackLeadsAreRecordedFromHttp) {
  add_lead("ok0");
  add_lead("spa0");
  settings_->value.browser_path = (dir_ / "no-such-browser").string();
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir_ / "empty").c_str(), 1);
  auto end = run();
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(end.status, store::RunStatus::Done);
  auto events = rec_->progress();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].find("phase")->as_string(), "http");
  EXPECT_EQ(events[1].find("name")->as_string(), "spa0");
  EXPECT_EQ(row("spa0").enrich_status, "not_found");
  std::lock_guard lk(rec_->m);
  for (auto& l : rec_->lines) EXPECT_NE(l.first, "log") << l.second;
}

TEST_F(SiteRun, AFailedLaunchIsWarnedAndRecordedFromHttp) {
  add_lead("spa0");
  auto bad = dir_ / "broken-browser";
  std::ofstream(bad) << "#!/bin/sh\nexit 1\n";
  std::filesystem::permissions(bad, std::filesystem::perms::owner_all);
  settings_->value.browser_path = bad.string();
  auto end = run();
  EXPECT_EQ(end.status, store::RunStatus::Done);
  auto events = rec_->progress();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].find("phase")->as_string(), "http");
  bool warned = false;
  std::lock_guard lk(rec_->m);
  for (auto& l : rec_->lines)
    warned |= l.first == "log" && l.second.starts_with("browser for website check: ");
  EXPECT_TRUE(warned);
}

TEST_F(SiteRun, AStopDuringTheHttpPass) {
  for (int i = 0; i < 3; ++i) add_lead("ok" + std::to_string(i));
  for (int i = 0; i < 6; ++i) add_lead("drip" + std::to_string(i));
  std::stop_source cancel;
  std::thread stopper([&] {
    while (rec_->count("enrich://progress") < 3) std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(300ms);
    cancel.request_stop();
  });
  auto t0 = std::chrono::steady_clock::now();
  auto end = run(cancel.get_token());
  stopper.join();
  EXPECT_EQ(end.status, store::RunStatus::Stopped);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  EXPECT_EQ(rec_->count("enrich://progress"), 3u);
  EXPECT_EQ(row("ok1").enrich_status, "found");
  EXPECT_EQ(row("drip0").enrich_status, std::nullopt);
  // Unchecked leads are selected again by the next check.
  EXPECT_EQ(store_->list_sites_to_check(project_, std::nullopt, false)->size(), 6u);
}

TEST_F(SiteRun, AStopDuringTheBrowserPass) {
  settings_->value.workers = 1;
  for (int i = 0; i < 4; ++i) add_lead("spa" + std::to_string(i));
  std::stop_source cancel;
  std::thread stopper([&] {
    while (rec_->count("enrich://progress") < 1) std::this_thread::sleep_for(20ms);
    cancel.request_stop();
  });
  auto end = run(cancel.get_token());
  stopper.join();
  EXPECT_EQ(end.status, store::RunStatus::Stopped);
  // Every kept-back lead is recorded once, with the browser phase; those still waiting for a
  // tab from their HTTP results.
  auto events = rec_->progress();
  ASSERT_EQ(events.size(), 4u);
  for (auto& e : events) EXPECT_EQ(e.find("phase")->as_string(), "browser");
  // The first was rendered whole (leads reach the browser pass in the order their HTTP checks
  // ended); the others were stopped before or while rendering.
  EXPECT_TRUE(email_of(events[0]).has_value());
  for (size_t i = 1; i < events.size(); ++i) EXPECT_FALSE(email_of(events[i]).has_value()) << i;
}

}  // namespace
