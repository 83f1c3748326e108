// The command dispatcher: names, argument decoding and its exact texts, threading.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "app/src/tests/core_fixture.hpp"

namespace {

using coretest::Answer;
using coretest::App;

// The lookup takes a name byte for byte: a capital letter, a trailing space, a hyphen for an
// underscore or an empty string each make a different, unknown name.
TEST(Dispatcher, NamesMatchExactly) {
  App app;
  for (const char* name : {"List_projects", "list_projects ", "list-projects", "", "x",
                           "a_name_that_is_far_too_long_for_any_command"}) {
    // The error repeats the name exactly as sent, so "list_projects " gives two spaces before "not
    // found". `err` itself records a failure if the call succeeds, so a name accepted by mistake
    // cannot slip through.
    EXPECT_EQ(app.err(name), std::string("Command ") + name + " not found");
  }
  // The correct spelling has to succeed in the same app, which shows that the refusals above come
  // from the names and not from a broken setup.
  EXPECT_TRUE(app.call("list_projects").has_value());
  EXPECT_TRUE(lib::is_command("session_auto_submit"));
  EXPECT_TRUE(lib::is_async_command("delete_flow"));
  EXPECT_FALSE(lib::is_async_command("list_projects"));
}

// One app serves every row because each call is expected to be refused while its arguments are
// decoded.
TEST(Dispatcher, ArgumentErrors) {
  App app;
  struct Case {
    const char* cmd;
    const char* args;
    const char* text;
  };
  // Decoding stops at the first bad argument and names it: `check_websites` with a valid
  // `projectId` goes on to complain about `force`. An array in place of the object counts as a
  // missing key. 5.0 is refused although it is whole, and 9223372036854775808 is one above the
  // largest i64, so it is an invalid value rather than an invalid type. A bad list element is
  // reported under the list's key, and a field missing inside a struct has a shorter text of its
  // own.
  const Case cases[] = {
      {"list_runs", "{}",
       "invalid args `projectId` for command `list_runs`: command list_runs missing required key "
       "projectId"},
      {"list_runs", "[7]",
       "invalid args `projectId` for command `list_runs`: command list_runs missing required key "
       "projectId"},
      {"rename_project", "{}",
       "invalid args `id` for command `rename_project`: command rename_project missing required "
       "key id"},
      {"list_runs", R"({"projectId":5.0})",
       "invalid args `projectId` for command `list_runs`: invalid type: floating point `5.0`, "
       "expected i64"},
      {"list_runs", R"({"projectId":"5"})",
       "invalid args `projectId` for command `list_runs`: invalid type: string \"5\", expected "
       "i64"},
      {"list_runs", R"({"projectId":9223372036854775808})",
       "invalid args `projectId` for command `list_runs`: invalid value: integer "
       "`9223372036854775808`, expected i64"},
      {"list_runs", R"({"projectId":true})",
       "invalid args `projectId` for command `list_runs`: invalid type: boolean `true`, expected "
       "i64"},
      {"create_project", R"({"name":5})",
       "invalid args `name` for command `create_project`: invalid type: integer `5`, expected a "
       "string"},
      {"check_websites", R"({"projectId":1})",
       "invalid args `force` for command `check_websites`: command check_websites missing "
       "required key force"},
      {"check_websites", R"({"projectId":1,"force":"yes"})",
       "invalid args `force` for command `check_websites`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"update_places", R"({"projectId":1,"keys":["a",2]})",
       "invalid args `keys` for command `update_places`: invalid type: integer `2`, expected a "
       "string"},
      {"update_places", R"({"projectId":1,"keys":"a"})",
       "invalid args `keys` for command `update_places`: invalid type: string \"a\", expected a "
       "sequence"},
      {"update_flow", R"({"id":1})",
       "invalid args `changeTemplate` for command `update_flow`: command update_flow missing "
       "required key changeTemplate"},
      {"start_search", R"({"projectId":1,"params":{"location":"x","grid":1,"max":1}})",
       "invalid args `params` for command `start_search`: missing field `placeType`"},
      {"save_settings", R"({"settings":"x"})",
       "invalid args `settings` for command `save_settings`: invalid type: string \"x\", "
       "expected struct Settings"},
      {"query_places", R"({"projectId":1,"filter":{},"limit":1.5})",
       "invalid args `limit` for command `query_places`: invalid type: floating point `1.5`, "
       "expected i64"},
      {"list_templates", R"({"channel":3})",
       "invalid args `channel` for command `list_templates`: invalid type: integer `3`, "
       "expected a string"},
      {"preview_template", R"({"subject":"s","body":"b","form":5})",
       "invalid args `form` for command `preview_template`: invalid type: integer `5`, expected "
       "struct FormAnswers"},
      // Asynchronous commands decode inside their task, with the same texts.
      {"delete_flow", R"({"id":"x"})",
       "invalid args `id` for command `delete_flow`: invalid type: string \"x\", expected i64"},
      {"session_refill", "{}",
       "invalid args `message` for command `session_refill`: command session_refill missing "
       "required key message"},
  };
  for (const auto& c : cases) EXPECT_EQ(app.err(c.cmd, c.args), c.text) << c.cmd << c.args;
}

// Covers what decoding tolerates: an optional argument may be null or absent, and unknown keys are
// ignored whatever they hold.
TEST(Dispatcher, OptionalArgumentsExtraKeysAndBytes) {
  App app;
  EXPECT_EQ(*app.call("list_templates", R"({"channel":null})"), *app.call("list_templates"));
  EXPECT_EQ(*app.call("list_runs", R"({"projectId":7,"unused":{"deep":[1]}})"),
            *app.call("list_runs", R"({"projectId":7})"));
  // A negative id is a valid i64, so it passes decoding; with no such project the answer is an
  // empty list, not an error.
  EXPECT_EQ(*app.call("list_runs", R"({"projectId":-1})"), "[]");

  // The callback refers to the local promise, so the lambda must wait for the answer before it
  // returns.
  auto bytes = [&](std::string cmd) {
    std::promise<Answer> p;
    app.dispatcher->invoke_bytes(cmd, lib::RawBytes{}, [&](Answer a) { p.set_value(a); });
    return p.get_future().get();
  };
  // `channel` may be left out of a JSON call, yet a bytes payload is refused here, because it has
  // no keys in which to look for the argument.
  EXPECT_EQ(bytes("list_templates").error(),
            "invalid args `channel` for command `list_templates`: command list_templates "
            "expected a value for key channel but the IPC call used a bytes payload");
  // This call succeeds with the same payload, so the refusal comes from reading an argument and
  // not from the bytes as such.
  EXPECT_TRUE(bytes("list_projects").has_value());
}

// A null state is reported per command: one that needs the state answers with an error, while
// `template_variables` still works without it.
TEST(Dispatcher, StateNotManaged) {
  lib::NullEventSink events;
  lib::Dispatcher d(nullptr, events);
  std::promise<Answer> p1, p2;
  d.invoke("list_projects", json::Value::object(), [&](Answer a) { p1.set_value(a); });
  d.invoke("template_variables", json::Value::object(), [&](Answer a) { p2.set_value(a); });
  EXPECT_EQ(p1.get_future().get().error(),
            "state not managed for field `state` on command `list_projects`. You must call "
            "`.manage()` before using this command");
  EXPECT_TRUE(p2.get_future().get().has_value());
}

TEST(Dispatcher, SynchronousCommandsAnswerInArrivalOrderOffTheCallingThread) {
  App app;
  std::mutex mu;
  std::vector<int> order;
  std::atomic<int> off_thread{0};
  const auto caller = std::this_thread::get_id();
  // Two commands alternate, so the order is checked across different commands and not just within
  // one.
  for (int i = 0; i < 50; ++i) {
    // `i` is captured by value because the callback may run after the loop has moved on; the
    // shared vector needs the mutex since callbacks run on another thread.
    app.dispatcher->invoke(i % 2 ? "list_projects" : "get_settings", json::Value::object(),
                           [&, i](Answer) {
                             std::lock_guard lk(mu);
                             order.push_back(i);
                             if (std::this_thread::get_id() != caller) ++off_thread;
                           });
  }
  // The checks below read `order` without the lock, so they depend on `drain` returning only after
  // the callbacks have finished.
  app.dispatcher->drain();
  // This must be an ASSERT: the next loop indexes `order` up to 49 and would read past its end if
  // an answer were missing.
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(off_thread.load(), 50);
}

// Each request id comes back exactly once: a count alone would hide one id answered twice and
// another never.
TEST(Dispatcher, EveryInvokeIsAnsweredExactlyOnce) {
  App app;
  std::mutex mu;
  std::map<int, int> answers;
  std::set<int> asked;
  // Failures must be answered too: "nope" is unknown and `delete_flow` is sent without its id. The
  // list also mixes synchronous and asynchronous commands.
  const char* names[] = {"session_next", "stop_session", "list_projects", "nope",
                         "delete_flow",  "get_settings", "session_mark"};
  int id = 0;
  for (int round = 0; round < 10; ++round)
    for (const char* n : names) {
      // Ten rounds of seven names give the ids 1 to 70. The callback copies the id, as the counter
      // keeps growing while calls are pending.
      asked.insert(++id);
      app.dispatcher->invoke(n, json::Value::object(), [&, id](Answer) {
        std::lock_guard lk(mu);
        ++answers[id];
      });
    }
  app.dispatcher->drain();
  std::lock_guard lk(mu);
  std::set<int> answered;
  // A count of 2 exposes a double answer. An id that was never answered has no entry here at all,
  // so only the set comparison below can find it.
  for (const auto& [i, n] : answers) {
    EXPECT_EQ(n, 1) << "request " << i;
    answered.insert(i);
  }
  EXPECT_EQ(answered, asked);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Defined as 1 or 0 in both cases so that the death test can use it in an ordinary `if`.
#define CV_SANITIZED 1
#else
#define CV_SANITIZED 0
#endif

// With the address space capped just above what the process uses, a command body that needs
// memory throws, and an asynchronous command gets no thread: both calls are still answered, the
// first with the exception's text.
[[noreturn]] void answer_under_a_capped_space() {
  // Runs in the death test's child process and leaves through `_Exit`, so no destructor has to
  // work under the cap. Exit code 3 means the cap could not be set, 1 means a wrong answer and 0
  // means success.
  App app;
  (void)app.call("list_projects");  // the serial thread's memory is in place
  // The 64 MiB name is built before the cap. Only 4 MiB will be left afterwards, so a new copy of
  // it made in the command body cannot fit.
  json::Value args = json::Value::object();
  args.add("name", std::string(64 << 20, 'n'));
  // Each promise allocates its shared state here, while memory is still available.
  std::promise<Answer> body, thread;
  auto body_f = body.get_future();
  auto thread_f = thread.get_future();
  long pages = 0;
  // The first number in statm is the size of the process's address space in pages; a failed read
  // leaves 0, which is rejected below.
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  // With 50,000 pages of 4,096 bytes the cap is 204,800,000 + 4,194,304 = 208,994,304 bytes.
  const rlim_t cap = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (4 << 20);
  rlimit lim{cap, cap};
  if (pages == 0 || ::setrlimit(RLIMIT_AS, &lim) != 0) std::_Exit(3);
  // Moving the arguments matters: a copy made here would throw in the calling thread instead of
  // inside the command.
  app.dispatcher->invoke("create_project", std::move(args),
                         [&](Answer a) { body.set_value(std::move(a)); });
  app.dispatcher->invoke("delete_flow", json::parse("{\"id\":1}").value(),
                         [&](Answer a) { thread.set_value(std::move(a)); });
  Answer b = body_f.get();
  Answer t = thread_f.get();
  // The parent matches this text on stderr, so its wording and the line break must agree with the
  // pattern in EXPECT_EXIT.
  std::fprintf(stderr, "body: %s\nthread: %s\n", b ? "ok" : b.error().c_str(),
               t ? "ok" : t.error().c_str());
  // The thread's start may also succeed: the C library reuses the stack of a thread that has
  // ended without asking for memory. Either way the call is answered, and a failed start says so.
  const bool ok = !b && b.error() == "std::bad_alloc" &&
                  (t || t.error().rfind("could not start delete_flow: ", 0) == 0);
  std::_Exit(ok ? 0 : 1);
}

TEST(DispatcherDeathTest, CallsAreAnsweredWhenMemoryOrThreadsRunOut) {
  if (CV_SANITIZED) GTEST_SKIP() << "the sanitizers' allocators cannot run under a capped space";
  // The threadsafe style starts the test binary afresh for the child instead of continuing from a
  // fork of a process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern fixes the body's error but leaves the thread's outcome open, since both outcomes
  // are allowed; the exit code covers that part.
  EXPECT_EXIT(answer_under_a_capped_space(), ::testing::ExitedWithCode(0),
              "body: std::bad_alloc\nthread: ");
}

}  // namespace
