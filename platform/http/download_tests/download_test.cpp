// Downloads from fixed HTTPS hosts, against the fake download server under the real host names.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/http/http.hpp"
#include "tests/fake_downloads/fake_downloads.hpp"

namespace fs = std::filesystem;

namespace {

// Runs downloads end to end against a fake server that the test hooks put behind real host names.
// The suite shares one server and one 300000-byte file; each test first calls configure to say how
// its paths answer, then compares what a Got collected with the returned result or error text.
// Together the tests cover lengths and statuses, redirects, and the ways a transfer is cut short.
const std::string kBase = "https://storage.googleapis.com";

// Records what the handlers were given. started tells a response without a stated length from one
// that never reached on_start, as length is empty in both cases. The handlers capture this, so a
// Got must stay in place while a download uses it, and body keeps growing if it is used again.
struct Got {
  bool started = false;
  std::optional<uint64_t> length;
  std::string body;
  http::DownloadHandlers handlers() {
    return {[this](std::optional<uint64_t> l) {
              started = true;
              length = l;
            },
            [this](std::string_view b) {
              body.append(b);
              return true;
            }};
  }
};

class Download : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without the hooks the CV_TEST_HTTP_ variables are not read, and these requests would go to
    // the real hosts.
    ASSERT_TRUE(http::test_hooks_built()) << "this test build lacks the http test hooks";
    server_ = new fake_downloads::Server();
    server_->set_env();
    // The process id keeps test runs going on at the same time out of each other's folder.
    root_ = fs::temp_directory_path() / ("http-download-" + std::to_string(::getpid()));
    fs::create_directories(root_);
    std::string data(300000, '\0');
    // i * 7 alone repeats every 256 bytes. Adding i / 251 shifts the pattern: byte 0 is 0 but byte
    // 256 is 1793, which is 1 as a char. A lost or repeated block thus shows up in the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 + i / 251);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a request asks for it.
    std::ofstream(root_ / "file.bin", std::ios::binary) << data;
    file_ = data;
  }
  static void TearDownTestSuite() {
    // The server goes first, since its files are in the folder removed below.
    delete server_;
    server_ = nullptr;
    fs::remove_all(root_);
  }
  // paths must be a JSON object, as it is pasted unchanged into the configuration next to the root
  // folder.
  void configure(const std::string& paths) {
    server_->configure(R"({"root":")" + root_.string() + R"(","paths":)" + paths + "}");
  }
  static http::DownloadOptions options() {
    http::DownloadOptions o;
    o.user_agent = "Corvantis";
    o.connect_timeout = std::chrono::seconds(5);
    // Long enough that the stop test below cannot end through the stall limit instead.
    o.stall_window = std::chrono::seconds(60);
    return o;
  }
  static fake_downloads::Server* server_;
  static fs::path root_;
  static std::string file_;
};
fake_downloads::Server* Download::server_ = nullptr;
fs::path Download::root_;
std::string Download::file_;

TEST_F(Download, StatedAndUnstatedLengthsAndErrorStatuses) {
  configure(R"({"/chunked.bin":{"file":"file.bin","chunked":true},
                "/missing.bin":{"status":404,"body":"gone"},
                "/short.bin":{"file":"file.bin","extra_length":1000}})");
  Got a;
  auto r = http::download(kBase + "/file.bin", options(), a.handlers());
  ASSERT_TRUE(r) << r.error().with_causes();
  EXPECT_TRUE(a.started);
  EXPECT_EQ(a.length, file_.size());
  EXPECT_EQ(r->received, file_.size());
  EXPECT_TRUE(a.body == file_);

  Got b;
  r = http::download(kBase + "/chunked.bin", options(), b.handlers());
  ASSERT_TRUE(r) << r.error().with_causes();
  EXPECT_EQ(b.length, std::nullopt);
  EXPECT_TRUE(b.body == file_);

  Got c;
  r = http::download(kBase + "/missing.bin", options(), c.handlers());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().with_causes(), "HTTP status 404 for " + kBase + "/missing.bin");
  // The 404 came with a body, "gone", but on_header marks it to be skipped before on_start would
  // be called.
  EXPECT_FALSE(c.started);

  // A stated length larger than the body, then a closed connection: libcurl's own words.
  Got d;
  r = http::download(kBase + "/short.bin", options(), d.handlers());
  ASSERT_FALSE(r);
  // The text comes from the error buffer by way of transport_error, which puts it in the error's
  // cause.
  EXPECT_NE(r.error().with_causes().find("transfer closed with 1000 bytes remaining to read"), std::string::npos)
      << r.error().with_causes();

  auto doc = http::get_document(kBase + "/file.bin", options());
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->status, 200);
  EXPECT_EQ(doc->body.size(), file_.size());
}

// /hop1 leads to another host by an absolute address, and /hop2 on that host to a relative one, so
// the file is fetched from googlechromelabs.github.io after two redirects.
TEST_F(Download, RedirectsOnlyToHttps) {
  configure(R"({"/hop1":{"redirect":"https://googlechromelabs.github.io/hop2"},
                "/hop2":{"redirect":"/file.bin","redirect_status":301},
                "/plain":{"redirect":"http://storage.googleapis.com/file.bin"},
                "/loop":{"redirect":"/loop"}})");
  Got a;
  auto r = http::download(kBase + "/hop1", options(), a.handlers());
  ASSERT_TRUE(r) << r.error().with_causes();
  // Equality also shows that no byte of a redirect's own body reached the handler.
  EXPECT_TRUE(a.body == file_);

  // /plain fails at its first redirect, /loop only at the eleventh response; in neither case may
  // on_start run.
  for (const char* path : {"/plain", "/loop"}) {
    SCOPED_TRACE(path);
    Got b;
    r = http::download(kBase + path, options(), b.handlers());
    ASSERT_FALSE(r);
    EXPECT_FALSE(b.started);
  }
  // a still holds the earlier body, which does no harm: only the error texts matter from here on.
  r = http::download(kBase + "/plain", options(), a.handlers());
  EXPECT_NE(r.error().with_causes().find("not https: http://storage.googleapis.com/file.bin"), std::string::npos);
  r = http::download(kBase + "/loop", options(), a.handlers());
  EXPECT_NE(r.error().with_causes().find("too many redirects"), std::string::npos);
  r = http::download("http://storage.googleapis.com/file.bin", options(), a.handlers());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().with_causes(), "request to http://storage.googleapis.com/file.bin refused: only https addresses are fetched");
}

TEST_F(Download, CapsStallsStopsAndUnmappedHosts) {
  // 5000000000 is more than 32 bits can hold, so the stated length must come through as a 64-bit
  // number to be compared with the cap.
  configure(R"({"/huge.bin":{"claim_length":5000000000},
                "/chunked.bin":{"file":"file.bin","chunked":true},
                "/slow.bin":{"file":"file.bin","stall_after":1000}})");
  auto o = options();
  o.max_bytes = 100000;
  // The stated length is above the cap: nothing is handed over.
  Got a;
  auto r = http::download(kBase + "/huge.bin", o, a.handlers());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().too_large());
  EXPECT_EQ(r.error().with_causes(), "the response is larger than 100000 bytes");
  EXPECT_FALSE(a.started);
  EXPECT_TRUE(a.body.empty());
  // No stated length: cut off once the bytes pass the cap.
  Got b;
  r = http::download(kBase + "/chunked.bin", o, b.handlers());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().too_large());
  // At most, not exactly, the cap: the chunk that would cross it is refused whole.
  EXPECT_LE(b.body.size(), 100000u);
  // A small document has the same cap.
  auto doc = http::get_document(kBase + "/chunked.bin", o);
  ASSERT_FALSE(doc);
  EXPECT_TRUE(doc.error().too_large());

  // A server that stops sending: libcurl's "too slow" once the (shortened) window passes.
  auto s = options();
  s.stall_window = std::chrono::seconds(1);
  Got c;
  r = http::download(kBase + "/slow.bin", s, c.handlers());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().with_causes().find("too slow"), std::string::npos) << r.error().with_causes();

  // A stop request aborts the stalled transfer.
  std::stop_source stop;
  // Asks for the stop from another thread, while the main thread is blocked inside download.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.request_stop();
  });
  auto t0 = std::chrono::steady_clock::now();
  Got d;
  r = http::download(kBase + "/slow.bin", options(), d.handlers(), stop.get_token());
  auto took = std::chrono::steady_clock::now() - t0;
  // Joined before the assertions: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the program.
  stopper.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().stopped());
  std::printf("stop took %.2f s\n", std::chrono::duration<double>(took).count());
  // Generous for a slow machine, yet far below the 60 s stall window, so only the stop request can
  // explain an end this early.
  EXPECT_LT(took, std::chrono::seconds(5));

  // While the hook is on, a host it does not map is refused without connecting.
  r = http::download("https://example.com/file.bin", options(), a.handlers());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().with_causes(),
            "request to https://example.com/file.bin refused: example.com is not mapped by CV_TEST_HTTP_CONNECT_TO");
}

}  // namespace
