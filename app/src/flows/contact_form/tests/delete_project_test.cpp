// Deleting a project while the outreach session works one of its flows: the session goes with the
// project and its browser closes; a refused delete, or another project's, leaves it running.
#include <signal.h>

#include "app/src/flows/contact_form/session.hpp"
#include "app/src/flows/contact_form/tests/support.hpp"

namespace outreach_test {
namespace {

constexpr const char* kNoSession = "No outreach session is running.";

bool alive(pid_t pid) {
  return ::kill(pid, 0) == 0;
}

std::string id_args(int64_t id) {
  return R"({"id":)" + S(id) + "}";
}

TEST_F(Session, DeletingTheSessionsProjectEndsTheSession) {
  const std::string a = site("plain"), b = site("plain");
  const std::vector<std::string> keys = {lead(a, "Deleted A"), lead(b, "Deleted B")};
  const int64_t f = flow(keys);
  start_session(f, "review");
  ok("session_next");
  const pid_t pid = state_->session->browser->browser.pid();

  // Another project's delete leaves the session alone.
  auto other = state_->store->create_project("Other");
  ASSERT_TRUE(other);
  EXPECT_EQ(*call("delete_project", id_args(other->id)), "null");
  // So does a delete refused for a search still queued: nothing changes.
  auto queued =
      state_->store->create_search_run(project_, "x", "y", 1, 0, store::RunStatus::Queued);
  ASSERT_TRUE(queued);
  EXPECT_EQ(err("delete_project", id_args(project_)),
            "Stop this project's searches before deleting it.");
  EXPECT_TRUE(alive(pid));
  EXPECT_EQ(*call("session_mark", R"({"outcome":"skipped"})"), "null");
  EXPECT_EQ(text(flow_lead(f, keys[0]), "state"), "skipped");

  ASSERT_TRUE(state_->store->finish_run(queued->id, store::RunStatus::Stopped, std::nullopt));
  EXPECT_EQ(*call("delete_project", id_args(project_)), "null");
  EXPECT_FALSE(state_->session);
  EXPECT_FALSE(alive(pid));
  for (const char* cmd : {"session_next", "session_previous", "session_auto_submit"})
    EXPECT_EQ(err(cmd), kNoSession) << cmd;
  EXPECT_EQ(err("session_mark", R"({"outcome":"sent"})"), kNoSession);
  // The program ended the session itself: the interface hears no "browser closed".
  EXPECT_TRUE(events_->payloads("flow://browser_closed").empty());
  EXPECT_EQ(sites_->submissions(a) + sites_->submissions(b), 0u);
}

// A session step holds the session lock while a page loads; the delete waits for it on a thread
// of its own, and the commands sent meanwhile are answered as usual.
TEST_F(Session, DeletingTheProjectWaitsForTheSessionStepAlone) {
  const std::string held = site("plain");
  const int64_t f = flow({lead(held, "Held")});
  sites_->hold(held, "*");
  start_session(f, "auto");
  const pid_t pid = state_->session->browser->browser.pid();
  auto opening = start("session_next");
  std::this_thread::sleep_for(1s);
  auto deleting = start("delete_project", id_args(project_));
  std::this_thread::sleep_for(500ms);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ok("list_projects").items().size(), 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_EQ(deleting.wait_for(0s), std::future_status::timeout);
  sites_->release(held, "*");
  auto opened = opening.get();
  ASSERT_TRUE(opened) << opened.error();
  auto done = deleting.get();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, "null");
  EXPECT_EQ(err("session_next"), kNoSession);
  EXPECT_FALSE(alive(pid));
  EXPECT_TRUE(ok("list_projects").items().empty());
}

}  // namespace
}  // namespace outreach_test
