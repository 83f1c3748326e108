/*
 * Lets a test drive the application by command name and watch what comes back. Commands travel as
 * JSON text through one blocking helper; the checking helpers wrap it, and the helpers that build
 * flows and start sessions wrap those. Events take a separate path into a locked recorder that a
 * test can wait on. The site server and the shortened limits last for the whole suite, while the
 * folder, store, dispatcher and recorder are new for each test. A test normally stores leads
 * first, puts their keys into a flow, then starts a session on that flow.
 */
#pragma once
// The outreach session's in-process fixture: a real data folder and store behind the real
// dispatcher, the contact test sites, the visible outreach browser (the tests run on a virtual
// display) through the test wrapper, shortened limits, and the events the session emits.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/src/app_state.hpp"
#include "app/src/dispatcher.hpp"
#include "app/src/events.hpp"
#include "platform/json/json.hpp"
#include "platform/rt/timeouts.hpp"
#include "store/store.hpp"
#include "tests/contact_sites/contact_sites.hpp"

namespace outreach_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Answer = Result<std::string, std::string>;

inline std::string S(int64_t v) {
  return std::to_string(v);
}

// A member of a reply object, or null when it has none.
inline const json::Value& field(const json::Value& v, const char* key) {
  // Static, so the reference handed back for an absent member stays valid after the return. A
  // reference to a found member points into the caller's value, which must outlive it.
  static const json::Value null;
  const json::Value* f = v.find(key);
  return f ? *f : null;
}

// Keeps events in arrival order and drops none. The mutex guards the list, so one thread can emit
// while another reads or waits.
class Recorder final : public lib::EventSink {
 public:
  void emit(std::string_view event, std::string payload) noexcept override {
    std::lock_guard lk(m_);
    events_.emplace_back(std::string(event), std::move(payload));
    cv_.notify_all();
  }
  std::vector<std::string> payloads(const std::string& name) {
    std::lock_guard lk(m_);
    std::vector<std::string> out;
    for (const auto& [n, p] : events_)
      if (n == name) out.push_back(p);
    return out;
  }
  // Counts from the start of the recording, so an event that came before the call counts too. To
  // wait for a second event of the same name, pass a count of 2, not 1 again. Returns false if the
  // limit passes first.
  bool wait(const std::string& name, std::chrono::milliseconds limit, size_t count = 1) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, limit, [&] {
      size_t n = 0;
      for (const auto& e : events_) n += e.first == name;
      return n >= count;
    });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, std::string>> events_;
};

class Session : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    ::setenv("CORVANTIS_TEST_LOCAL_SITES", "1", 1);
    // The copy must be taken before the writes below, because they change the shared limits in
    // place and the suite's teardown assigns this copy back.
    saved_ = new rt::Timeouts(rt::timeouts());
    auto& t = rt::timeouts();
    t.page_load = 10s;
    t.send_confirm_window = 3s;
    t.send_poll_interval = 200ms;
    t.message_box_wait = 1500ms;
    sites_ = new contact_sites::Server();
  }
  static void TearDownTestSuite() {
    delete sites_;
    sites_ = nullptr;
    rt::timeouts() = *saved_;
    delete saved_;
  }

  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "cv-outreach-XXXXXX").string();
    tmp_ = ::mkdtemp(tmpl.data());
    dir_ = tmp_ / "app.corvantis.desktop";
    fs::create_directories(dir_);
    // The temporary stream closes at the end of this statement, so the settings are written out
    // before setup is given the folder. The browser path goes in unescaped and must hold no quotes
    // or backslashes.
    std::ofstream(dir_ / "settings.json")
        << R"({"browser_path": ")" << contact_sites::browser_wrapper().string()
        << R"(", "auto_find_emails": false, "min_seconds_between": 0, "sender": {"name": )"
        << R"("Sam Sender", "company": "Sender Co", "email": "sam@example.test", "phone": )"
        << R"("+44 20 7946 0999", "website": "https://sender.example"}})";
    events_ = std::make_shared<Recorder>();
    lib::SetupOptions o;
    o.data_dir = dir_;
    o.start_worker = false;
    auto r = lib::setup(events_, o);
    // A failed assertion leaves SetUp at once, with the dispatcher still null.
    ASSERT_TRUE(r) << r.error();
    state_ = *r;
    dispatcher_ = std::make_unique<lib::Dispatcher>(state_, *events_);
    auto project = state_->store->create_project("Outreach");
    ASSERT_TRUE(project);
    project_ = project->id;
    auto run = state_->store->create_search_run(project_, "x", "y", 1, 0, store::RunStatus::Done);
    ASSERT_TRUE(run);
    run_ = run->id;
    auto tpl = ok("save_template",
                  R"({"template":{"channel":"contact_form","name":"Intro",)"
                  R"("subject":"Hello {business}","body":"Dear {business}, I am {my_name}."}})");
    template_ = tpl.find("id")->as_int();
  }
  void TearDown() override {
    // Teardown also runs after a SetUp that failed early, hence the null check. The answer is
    // dropped, so an error from this command doesn't fail the test.
    if (dispatcher_) (void)call("stop_session");
    // The dispatcher was built on the state, so it goes first.
    dispatcher_.reset();
    state_.reset();
    std::error_code ec;
    // With the error code, a folder that can't be removed doesn't throw.
    fs::remove_all(tmp_, ec);
  }

  // Blocks until the dispatcher answers. The callback refers to the local promise, so it must run
  // exactly once: with no answer this waits forever, and a second set_value would throw.
  Answer call(const std::string& cmd, const std::string& args = "{}") {
    auto v = json::parse(args);
    EXPECT_TRUE(v) << args;
    std::promise<Answer> p;
    auto f = p.get_future();
    dispatcher_->invoke(cmd, v.value_or(json::Value()),
                        [&p](Answer a) { p.set_value(std::move(a)); });
    return f.get();
  }
  // Runs a command on its own thread; the answer comes through the future.
  std::future<Answer> start(const std::string& cmd, const std::string& args = "{}") {
    // The strings are captured by value, as the caller's may be gone before the thread reads them.
    // Keep the future: dropping it waits for the command to finish.
    return std::async(std::launch::async, [this, cmd, args] { return call(cmd, args); });
  }
  // An error answer marks the test failed but doesn't end it; the caller gets an empty value.
  json::Value ok(const std::string& cmd, const std::string& args = "{}") {
    auto a = call(cmd, args);
    if (!a) {
      ADD_FAILURE() << cmd << " " << args << " -> " << a.error();
      return {};
    }
    return json::parse(*a).value_or(json::Value());
  }
  std::string err(const std::string& cmd, const std::string& args = "{}") {
    auto a = call(cmd, args);
    if (a) {
      ADD_FAILURE() << cmd << " " << args << " unexpectedly answered " << *a;
      return {};
    }
    return a.error();
  }

  // A fresh copy of a shape, so each test reads its own log.
  static std::string site(const std::string& shape) {
    static int n = 0;
    // In process 4242 the first call with "form" gives "form/s4242x1" and the next "form/s4242x2".
    return shape + "/s" + std::to_string(::getpid()) + "x" + std::to_string(++n);
  }
  // Stores a lead whose website is the site's home page; its place key.
  std::string lead(const std::string& site_name, const std::string& name,
                   const std::string& contact_url = "") {
    store::Place p;
    p.name = name;
    // The key comes from the name alone: "Acme" gives "pid-Acme", so leads that must be distinct
    // need different names.
    p.place_id = "pid-" + name;
    p.website = sites_->url(site_name, "");
    EXPECT_TRUE(state_->store->upsert_place(project_, run_, p));
    if (!contact_url.empty()) {
      EXPECT_TRUE(state_->store->set_contact_url(project_, p.place_id, contact_url));
    }
    return p.place_id;
  }
  int64_t flow(const std::vector<std::string>& keys, bool with_template = true) {
    auto f = ok("create_flow", R"({"projectId":)" + S(project_) +
                                   R"(,"kind":"contact_form","name":"F")" +
                                   (with_template ? ",\"templateId\":" + S(template_) : "") + "}");
    const int64_t id = f.find("id")->as_int();
    ok("add_to_flow", R"({"flowId":)" + S(id) + R"(,"keys":)" + keys_json(keys) + "}");
    return id;
  }
  // Takes leads out of a flow, as "Remove from flow" does; how many were taken.
  int64_t remove_from_flow(int64_t flow, const std::vector<std::string>& keys) {
    return ok("remove_from_flow", R"({"flowId":)" + S(flow) + R"(,"keys":)" + keys_json(keys) + "}")
        .as_int();
  }
  // Place keys as a JSON array (the tests' keys need no escaping).
  static std::string keys_json(const std::vector<std::string>& keys) {
    std::string list;
    // Keys a and b build "a" and then ,"b", giving ["a","b"]; an empty list gives [].
    for (const auto& k : keys) list += (list.empty() ? "\"" : ",\"") + k + "\"";
    return "[" + list + "]";
  }
  json::Value start_session(int64_t flow, const std::string& mode = "auto") {
    return ok("start_session", R"({"flowId":)" + S(flow) + R"(,"mode":")" + mode + "\"}");
  }
  // The flow lead of a place, as flow_leads reads it back.
  json::Value flow_lead(int64_t flow, const std::string& key) {
    auto all = ok("flow_leads", R"({"flowId":)" + S(flow) + "}");
    for (const auto& l : all.items())
      if (l.find("place_key")->as_string() == key) return l;
    ADD_FAILURE() << "no flow lead " << key;
    return {};
  }
  // An absent member and one that isn't a string both read as empty text.
  static std::string text(const json::Value& v, const char* key) {
    const json::Value* f = v.find(key);
    return f && f->is_string() ? f->as_string() : std::string();
  }

  static json::Value sites_log(const std::string& site);
  static inline contact_sites::Server* sites_ = nullptr;
  static inline rt::Timeouts* saved_ = nullptr;
  fs::path tmp_;
  fs::path dir_;
  // Members are destroyed in reverse order, so the dispatcher goes before the state, and both
  // before this pointer to the recorder.
  std::shared_ptr<Recorder> events_;
  std::shared_ptr<lib::AppState> state_;
  std::unique_ptr<lib::Dispatcher> dispatcher_;
  int64_t project_ = 0;
  int64_t run_ = 0;
  int64_t template_ = 0;
};

}  // namespace outreach_test
