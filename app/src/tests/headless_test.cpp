// The headless host as a script would drive it: JSON lines in, JSON lines out.
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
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

// The host reading `input_file` as its standard input.
Run run_host_on(const fs::path& xdg, const fs::path& input_file) {
  // The host is built beside this test program.
  fs::path bin = fs::read_symlink("/proc/self/exe").parent_path() / "corvantis-headless";
  TempDir io;
  std::string cmd = "XDG_DATA_HOME='" + xdg.string() + "' '" + bin.string() + "' < '" +
                    input_file.string() + "' > '" + (io.path() / "out").string() + "' 2> '" +
                    (io.path() / "err").string() + "'";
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

Run run_host(const fs::path& xdg, const std::string& input) {
  TempDir io;
  write_file(io.path() / "in", input);
  return run_host_on(xdg, io.path() / "in");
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
  EXPECT_EQ(by_id["6"].find("err")->as_string(), "No outreach session is running.");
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

// A runaway line is refused with its own text, read to its end without being held, and the
// lines after it are served as usual. A line of exactly the limit is still read.
// GCC 12 at -O2 raises false -Warray-bounds and -Wstringop-overflow warnings inside char_traits on
// the strings built below with `std::string(n, c) + "..."`: it follows the move of the grown
// temporary through the short-string branch with the long string's length.
#ifndef __clang__  // clang knows not every one of these names
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
TEST(Headless, OverlongLinesAreRefusedWithoutHoldingThem) {
  TempDir xdg;
  constexpr size_t kLimit = size_t(16) << 20;
  // Written piece by piece: this program's own memory is part of the measure below, since the
  // host is forked from it.
  TempDir io;
  {
    std::ofstream in(io.path() / "in", std::ios::binary);
    const std::string chunk(1 << 20, 'k');
    in << "{\"id\":2,\"cmd\":\"list_projects\",\"args\":{\"k\":\"";
    for (int i = 0; i < 128; ++i) in << chunk;
    in << "\"}}\n{\"id\":3,\"cmd\":\"create_project\",\"args\":{\"name\":\"After\"}}\n";
    for (int i = 0; i < 16; ++i) in << chunk;
    in << "x";  // the last line, one byte over, without a line feed
  }
  auto r = run_host_on(xdg.path(), io.path() / "in");
  // Measured before any other big child: the peak of every child this program waited for. The
  // sanitizers' shadow memory makes the figure meaningless in their builds.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  rusage usage{};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 96 * 1024) << "peak resident kB: the 128 MiB line was held";
#endif
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.lines.size(), 3u);
  std::vector<std::string> refused;
  for (const auto& l : r.lines) {
    if (json::write(*l.find("id")) == "null") refused.push_back(l.find("err")->as_string());
    if (json::write(*l.find("id")) == "3") {
      EXPECT_EQ(l.find("ok")->find("name")->as_string(), "After");
    }
  }
  EXPECT_EQ(refused,
            std::vector<std::string>(2, "invalid request: line longer than 16777216 bytes"));

  std::string at_limit = "{\"id\":1,\"cmd\":\"list_projects\",\"args\":{},\"pad\":\"";
  at_limit += std::string(kLimit - at_limit.size() - 2, ' ') + "\"}";
  ASSERT_EQ(at_limit.size(), kLimit);
  auto last = run_host(xdg.path(), at_limit + "\n");
  ASSERT_EQ(last.lines.size(), 1u);
  EXPECT_EQ(last.lines[0].find("ok")->items().size(), 1u);
}
#ifndef __clang__
#pragma GCC diagnostic pop
#endif

}  // namespace
