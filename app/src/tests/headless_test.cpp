// The headless host as a script would drive it: JSON lines in, JSON lines out.
#include <sys/wait.h>

#include <cstdlib>
#include <map>

#include "app/src/tests/core_fixture.hpp"

namespace {

using coretest::read_file;
using coretest::TempDir;
using coretest::write_file;
namespace fs = std::filesystem;

struct Run {
  int status = -1;
  std::vector<json::Value> lines;
  std::string err;
};

Run run_host(const fs::path& xdg, const std::string& input) {
  // The host is built beside this test program.
  fs::path bin = fs::read_symlink("/proc/self/exe").parent_path() / "corvantis-headless";
  TempDir io;
  write_file(io.path() / "in", input);
  std::string cmd = "XDG_DATA_HOME='" + xdg.string() + "' '" + bin.string() + "' < '" +
                    (io.path() / "in").string() + "' > '" + (io.path() / "out").string() +
                    "' 2> '" + (io.path() / "err").string() + "'";
  Run r;
  int rc = std::system(cmd.c_str());
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.err = read_file(io.path() / "err");
  std::string out = read_file(io.path() / "out");
  size_t start = 0;
  while (start < out.size()) {
    size_t nl = out.find('\n', start);
    std::string line = out.substr(start, nl - start);
    auto v = json::parse(line);
    EXPECT_TRUE(v.has_value()) << "not a JSON line: " << line;
    if (v) r.lines.push_back(std::move(*v));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return r;
}

TEST(Headless, AnswersEveryRequestAndWaitsAtEndOfInput) {
  TempDir xdg;
  const std::string input =
      "{\"id\":1,\"cmd\":\"create_project\",\"args\":{\"name\":\"Vets\"}}\n"
      "{\"id\":2,\"cmd\":\"delete_flow\",\"args\":{\"id\":424242}}\n"
      "\n"
      "not json\n"
      "{\"id\":\"three\",\"cmd\":\"list_projects\"}\r\n"
      "{\"id\":4,\"cmd\":\"nope\",\"args\":{}}\n"
      "{\"id\":5,\"args\":{}}\n"
      "{\"id\":6,\"cmd\":\"session_next\",\"args\":{}}\n"
      "{\"id\":7,\"cmd\":\"list_runs\",\"args\":{}}";  // last line without a line feed
  auto r = run_host(xdg.path(), input);
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, json::Value> by_id;
  for (const auto& l : r.lines) {
    ASSERT_TRUE(l.find("id")) << json::write(l);
    by_id[json::write(*l.find("id"))] = l;
  }
  ASSERT_EQ(by_id.size(), 8u);  // seven requests and one unreadable line
  EXPECT_EQ(by_id["1"].find("ok")->find("name")->as_string(), "Vets");
  EXPECT_EQ(json::write(by_id["2"]), R"({"id":2,"ok":null})");
  EXPECT_EQ(by_id["\"three\""].find("ok")->items().size(), 1u);
  EXPECT_EQ(json::write(by_id["4"]), R"({"id":4,"err":"Command nope not found"})");
  EXPECT_EQ(by_id["5"].find("err")->as_string(), "invalid request: \"cmd\" must be a string");
  EXPECT_EQ(by_id["6"].find("err")->as_string(),
            "Outreach sessions are not available in this build yet.");
  EXPECT_EQ(by_id["7"].find("err")->as_string(),
            "invalid args `projectId` for command `list_runs`: command list_runs missing "
            "required key projectId");
  EXPECT_EQ(by_id["null"].find("err")->as_string().rfind("invalid request: ", 0), 0u);
  EXPECT_TRUE(fs::exists(xdg.path() / "app.corvantis.desktop" / "leads.db"));

  // A second session sees what the first stored.
  auto again = run_host(xdg.path(), "{\"id\":1,\"cmd\":\"list_projects\"}\n");
  ASSERT_EQ(again.lines.size(), 1u);
  EXPECT_EQ(again.lines[0].find("ok")->items().size(), 1u);
}

TEST(Headless, SetupFailureExits101) {
  TempDir xdg;
  fs::create_directories(xdg.path() / "app.corvantis.desktop" / "leads.db");
  auto r = run_host(xdg.path(), "{\"id\":1,\"cmd\":\"list_projects\"}\n");
  EXPECT_EQ(r.status, 101);
  EXPECT_TRUE(r.lines.empty());
  EXPECT_EQ(r.err.rfind("Failed to setup app: error encountered during setup hook: database "
                        "error: ",
                        0),
            0u)
      << r.err;
}

}  // namespace
