// The updater against the fake download server under the update host's real name: the check,
// and the install into a temporary per-user layout with the state each outcome leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "platform/http/http.hpp"
#include "platform/json/json.hpp"
#include "platform/rt/timeouts.hpp"
#include "platform/shell/updater.hpp"
#include "tests/fake_downloads/fixtures.hpp"
#include "tests/tools/minisign_signer.hpp"

namespace fs = std::filesystem;
using fake_downloads::read_file;
using fake_downloads::write_file;
using fake_downloads::write_zip;
using test_signer::KeyPair;

namespace {

// Most tests follow one path: a signed archive is written to the served folder, serve() tells the
// shared server what to answer, and a fresh Updater built from config() checks and then installs.
// The check has to come first, because install acts on the update it found. Afterwards the tests
// read the reply or error text, and the install tests also compare the folder tree and links on
// disk. The version here is also written out as 0.1.2 in expected replies and listings, so the two
// must change together.
const std::string kRunning = "0.1.2";

std::string json_text(const std::string& s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

// Standard error is merged in, so a shell complaint shows up in the failed comparison. If the pipe
// can't be opened the result is empty, which matches no expected version line. The path sits in
// single quotes, so it may hold spaces but no single quote.
std::string run_program(const fs::path& p) {
  std::string out;
  if (FILE* f = ::popen(("'" + p.string() + "' 2>&1").c_str(), "r")) {
    char buf[256];
    while (size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    ::pclose(f);
  }
  return out;
}

// Every path below a folder, links with their targets.
std::set<std::string> listing(const fs::path& root) {
  std::set<std::string> out;
  // The iterator does not descend into linked folders by default, so `current` is one entry and
  // the version behind it is not listed twice.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    // Cuts the root and the separator after it, so `root` must be passed without a trailing slash.
    std::string rel = it->path().string().substr(root.string().size() + 1);
    if (it->is_symlink()) rel += " -> " + fs::read_symlink(it->path()).string();
    out.insert(rel);
  }
  return out;
}

// The server and the served folder live for the whole suite, while each test gets its own home
// folder and layout. Tests may therefore change their layout freely, but must call serve() to set
// the answers they depend on.
class Updates : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(http::test_hooks_built()) << "this test build lacks the http test hooks";
    // The process id keeps two runs at the same time out of each other's folders.
    base_ = fs::temp_directory_path() / ("updater-test-" + std::to_string(::getpid()));
    fs::remove_all(base_);
    files_ = base_ / "served";
    fs::create_directories(files_);
    server_ = new fake_downloads::Server();
    // Has to come before any request, since it is what leads the update host's name to this
    // server.
    server_->set_env();
  }
  static void TearDownTestSuite() {
    delete server_;
    fs::remove_all(base_);
  }
  void SetUp() override {
    // The timeouts are shared by the whole process and one test shortens them, so they are saved
    // here and put back in TearDown.
    saved_ = rt::timeouts();
    home_ = base_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(home_);
    // Builds the smallest layout that counts as a per-user install: versions/0.1.2/bin/corvantis
    // with `current` linking to versions/0.1.2. The program is a script that prints its version,
    // so running it shows which version a path leads to.
    root_ = home_ / "lib" / "corvantis";
    fs::create_directories(root_ / "versions" / kRunning / "bin");
    exe_ = root_ / "versions" / kRunning / "bin" / "corvantis";
    write_file(exe_, "#!/bin/sh\necho " + kRunning + "\n");
    fs::permissions(exe_, fs::perms(0755));
    // The target is relative to the link's own folder, the same form the install tests expect
    // after a switch.
    fs::create_directory_symlink("versions/" + kRunning, root_ / "current");
    // Nothing creates this file in the layout. It appears only if the unpacking writes outside its
    // folder.
    sentinel_ = home_ / "sentinel-evil";
  }
  void TearDown() override { rt::timeouts() = saved_; }

  updater::Config config(const KeyPair& k) const {
    updater::Config c;
    c.host = fake_downloads::kUpdateHost;
    c.pubkey = k.configured();
    c.running_version = kRunning;
    c.exe = exe_;
    return c;
  }
  // A version archive whose bin/corvantis prints its version; `extra` entries appended.
  std::string version_archive(const std::string& file, const std::string& version,
                              std::vector<fake_downloads::ZipItem> extra = {}) {
    // The modes carry the file type as well as the permissions, and the program needs its execute
    // bits because a test runs it after the install. The padding makes the archive long enough for
    // a stall after 100000 bytes to fall in the middle of the download.
    std::vector<fake_downloads::ZipItem> items = {
        {"bin/", "", S_IFDIR | 0755},
        {"bin/corvantis", "#!/bin/sh\necho " + version + "\n", S_IFREG | 0755},
        {"bin/corvantis-headless", "#!/bin/sh\nexit 0\n", S_IFREG | 0755},
        {"share/padding.bin", fake_downloads::random_bytes(600000, 3), S_IFREG | 0644, true}};
    for (auto& e : extra) items.push_back(std::move(e));
    write_zip(files_ / file, items);
    // Returns the bytes as they lie on disk, so a caller signs exactly what the server will send.
    return read_file(files_ / file);
  }
  // Serves the update answer (and the archive under `file`, with `behaviour` for its path).
  void serve(const std::string& answer, long status = 200, const std::string& file = "",
             const std::string& behaviour = "{}") {
    // The body is embedded as a JSON text, not as JSON, so a row can serve something malformed
    // such as <html>. An empty answer leaves the body out, as the 204 row needs.
    std::string paths = R"("/api/update":{"status":)" + std::to_string(status) +
                        (answer.empty() ? "" : R"(,"body":)" + json_text(answer)) + "}";
    if (!file.empty()) paths += ",\"/" + file + "\":" + behaviour;
    server_->configure(R"({"root":)" + json_text(files_.string()) + R"(,"paths":{)" + paths + "}}");
  }
  // `notes` is inserted as raw JSON while the other values are quoted here, which lets a caller
  // pass null or [] to test other types.
  static std::string answer(const std::string& version, const std::string& url,
                            const std::string& signature,
                            const std::string& notes = "\"Faster searches.\"") {
    return R"({"version":)" + json_text(version) + R"(,"notes":)" + notes + R"(,"url":)" +
           json_text(url) + R"(,"signature":)" + json_text(signature) +
           R"(,"pub_date":"2026-01-01T00:00:00Z"})";
  }
  static std::string url_of(const std::string& file) {
    return std::string("https://") + fake_downloads::kUpdateHost + "/" + file;
  }
  // The layout as it was before an install: 0.1.2 current, nothing else.
  void expect_unchanged() {
    // Compares the whole tree, so a leftover download, staging folder or `previous` link fails as
    // surely as a changed `current`.
    EXPECT_EQ(listing(root_),
              (std::set<std::string>{"current -> versions/0.1.2", "versions", "versions/0.1.2",
                                     "versions/0.1.2/bin", "versions/0.1.2/bin/corvantis"}));
    EXPECT_FALSE(fs::exists(sentinel_));
    // Looks through the whole home folder as well, in case the file landed at another depth than
    // the one aimed at.
    for (auto& e : fs::recursive_directory_iterator(home_))
      EXPECT_NE(e.path().filename(), "sentinel-evil");
  }

  static fs::path base_, files_;
  static fake_downloads::Server* server_;
  rt::Timeouts saved_;
  fs::path home_, root_, exe_, sentinel_;
};
fs::path Updates::base_, Updates::files_;
fake_downloads::Server* Updates::server_ = nullptr;

TEST_F(Updates, CheckReadsTheAnswer) {
  const KeyPair key = KeyPair::make();
  const std::string url = url_of("corvantis-0.2.0.zip");
  struct Row {
    std::string label;
    long status;
    std::string body;
    std::string reply;  // the reply, or the error's text
  };
  // The signature in these rows belongs to no archive, yet the newer versions are reported: the
  // check only requires it to be a text, and verifying waits for the install. Versions compare
  // with pre-releases below their release, so 0.1.2-rc.1 is older than the running 0.1.2 while
  // 0.2.0-beta.1 is newer.
  const std::vector<Row> table = {
      {"no update", 204, "", "null"},
      {"newer", 200, answer("0.2.0", url, "c2ln"),
       R"({"version":"0.2.0","current_version":"0.1.2","notes":"Faster searches."})"},
      {"notes null", 200, answer("0.2.0-beta.1", url, "c2ln", "null"),
       R"({"version":"0.2.0-beta.1","current_version":"0.1.2","notes":""})"},
      {"notes absent", 200, R"({"version":"1.0.0","url":")" + url + R"(","signature":"c2ln"})",
       R"({"version":"1.0.0","current_version":"0.1.2","notes":""})"},
      {"same", 200, answer("0.1.2", url, "c2ln"), "null"},
      {"older", 200, answer("0.1.1", url, "c2ln"), "null"},
      {"a pre-release of the running version", 200, answer("0.1.2-rc.1", url, "c2ln"), "null"},
      {"two parts", 200, answer("0.2", url, "c2ln"), "invalid update version: 0.2"},
      {"a path", 200, answer("../0.2.0", url, "c2ln"), "invalid update version: ../0.2.0"},
      {"no url", 200, R"({"version":"0.2.0","signature":"c2ln"})",
       R"(invalid update answer: "url" is missing or not a text)"},
      {"no signature", 200, R"({"version":"0.2.0","url":")" + url + R"("})",
       R"(invalid update answer: "signature" is missing or not a text)"},
      {"version not a text", 200, R"({"version":2,"url":")" + url + R"(","signature":"c2ln"})",
       R"(invalid update answer: "version" is missing or not a text)"},
      {"notes not a text", 200, answer("0.2.0", url, "c2ln", "[]"),
       R"(invalid update answer: "notes" is missing or not a text)"},
      {"http url", 200, answer("0.2.0", "http://updates.corvantis.test/u.zip", "c2ln"),
       "refusing an update download that is not https: http://updates.corvantis.test/u.zip"},
      {"not JSON", 200, "<html>", "invalid update answer: "},
      {"server error", 503, "busy",
       "HTTP status 503 for https://updates.corvantis.test/api/update?"},
      {"another status", 202, "{}", "unexpected answer from the update host: status 202"},
  };
  for (const Row& r : table) {
    SCOPED_TRACE(r.label);
    serve(r.body, r.status);
    // A new Updater for each row, so that an update found by one row cannot influence the next.
    updater::Updater u(config(key));
    auto got = u.check();
    std::string text = got ? *got : got.error();
    // Only the start is compared, so a row can stop before text it does not want to fix, such as
    // the parser's own message after "invalid update answer: ".
    EXPECT_EQ(text.substr(0, r.reply.size()), r.reply) << text;
  }
  // The request: path and query with this build's processor and the running version.
  auto stats = json::parse(server_->stats());
  ASSERT_TRUE(stats);
  ASSERT_FALSE(stats->items().empty());
  // A check that also fetched the archive would fail here, as its path would not be /api/update.
  for (const auto& s : stats->items()) {
    EXPECT_EQ(s.find("host")->as_string(), fake_downloads::kUpdateHost);
    EXPECT_EQ(s.find("path")->as_string(), "/api/update");
    EXPECT_EQ(s.find("query")->as_string(),
              "target=linux&arch=" + updater::build_arch() + "&current_version=0.1.2");
  }
  // The query above was compared with build_arch() itself, so its value needs this separate check.
  EXPECT_TRUE(updater::build_arch() == "x86_64" || updater::build_arch() == "aarch64")
      << updater::build_arch();
}

TEST_F(Updates, CorrectlySignedUpdateIsInstalledAndSwitchedTo) {
  const KeyPair key = KeyPair::make();
  // The name the signature must carry is made from the version and processor. The served file is
  // called good-0.2.0.zip on purpose: the install succeeds although the address ends in another
  // name.
  const std::string name = "corvantis-0.2.0-linux-" + updater::build_arch() + ".zip";
  const std::string archive = version_archive("good-0.2.0.zip", "0.2.0");
  // An older version folder beside the running one goes at the switch.
  fs::create_directories(root_ / "versions" / "0.1.0" / "bin");
  serve(answer("0.2.0", url_of("good-0.2.0.zip"),
               test_signer::base64(key.sign(archive, "file:" + name))),
        200, "good-0.2.0.zip");
  updater::Updater u(config(key));
  // Already the path through `current` and not the versioned file, which is why the same path
  // leads to the new version after the switch.
  EXPECT_EQ(u.restart_target(), root_ / "current/bin/corvantis");
  // Without an earlier check there is nothing to install, even though the server has a valid
  // update ready.
  EXPECT_EQ(u.install([](const std::string&) {}).error(), "no update to install");
  ASSERT_TRUE(u.check());

  std::vector<json::Value> events;
  auto done = u.install([&](const std::string& payload) {
    auto v = json::parse(payload);
    // A failed assertion leaves only this callback, so the bad event is not stored and the install
    // carries on.
    ASSERT_TRUE(v) << payload;
    events.push_back(std::move(*v));
  });
  ASSERT_TRUE(done) << done.error();
  // Started, at least one Progress and Finished. It also guards the uses of front() and back()
  // below.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(json::write(events.front()), R"({"event":"Started","data":{"contentLength":)" +
                                             std::to_string(archive.size()) + "}}");
  EXPECT_EQ(json::write(events.back()), R"({"event":"Finished"})");
  uint64_t sum = 0;
  // Skips the first and last event; with three events only index 1 is read. The chunk lengths are
  // increments, not running totals, so they must add up to the archive's size.
  for (size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].find("event")->as_string(), "Progress");
    sum += events[i].find("data")->find("chunkLength")->as_uint();
  }
  EXPECT_EQ(sum, archive.size());

  // Reads the link's own text, which must stay relative; the canonical comparison below shows that
  // it also resolves.
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "versions/0.2.0");
  EXPECT_EQ(fs::read_symlink(root_ / "previous"), "versions/0.1.2");
  EXPECT_EQ(fs::canonical(root_ / "current"), fs::canonical(root_ / "versions/0.2.0"));
  EXPECT_EQ(run_program(root_ / "current/bin/corvantis"), "0.2.0\n");
  // Only the two versions and the two links are left: no download, staging or older folder.
  std::set<std::string> top;
  for (auto& e : fs::directory_iterator(root_)) top.insert(e.path().filename().string());
  EXPECT_EQ(top, (std::set<std::string>{"current", "previous", "versions"}));
  std::set<std::string> versions;
  for (auto& e : fs::directory_iterator(root_ / "versions"))
    versions.insert(e.path().filename().string());
  EXPECT_EQ(versions, (std::set<std::string>{"0.1.2", "0.2.0"}));
  // The restart runs what `current` now names, never the file that was running.
  EXPECT_EQ(u.restart_target(), root_ / "current/bin/corvantis");
  EXPECT_EQ(run_program(u.restart_target()), "0.2.0\n");
}

TEST_F(Updates, FailedInstallsLeaveTheLayoutAsItWas) {
  // The stalling row's server pauses for 30 seconds, so a limit of 2 makes the client give up long
  // before the server resumes.
  rt::timeouts().download_stall = std::chrono::seconds(2);
  const KeyPair key = KeyPair::make();
  const KeyPair other = KeyPair::make();
  const std::string arch = updater::build_arch();
  const std::string name = "corvantis-0.2.0-linux-" + arch + ".zip";
  const std::string good = version_archive("good.zip", "0.2.0");
  // Aimed at the sentinel from versions/.0.2.0.new-*: five levels up is the test's home.
  const std::string evil =
      version_archive("evil.zip", "0.2.0", {{"../../../../sentinel-evil", "evil", S_IFREG | 0644}});
  std::string changed = evil;
  // Flips one bit in the middle and keeps the length, so only the signature can tell the two
  // archives apart.
  changed[changed.size() / 2] ^= 0x20;
  write_file(files_ / "changed.zip", changed);
  const std::string sig_evil = key.sign(evil, "file:" + name);
  std::string comment_changed = sig_evil;
  // The searched text is 22 characters long and its replacement adds an x, so the comment now
  // names file:xcorvantis-... while the signatures stay as they were.
  comment_changed.replace(comment_changed.find("trusted comment: file:"), 22,
                          "trusted comment: file:x");
  const std::string p = "the update's signature does not verify: ";
  struct Row {
    std::string label;
    std::string file;
    std::string signature;  // the signature file
    std::string behaviour;  // the archive path's server behaviour
    std::string error;      // the start of the error text
  };
  // The rows with a bad signature mostly use the unsafe archive. Their error is about the
  // signature and not the unsafe entry, which shows that nothing is unpacked before it verifies.
  // gone.zip and huge.zip are never written: the first gives the 404, the second fails on its
  // stated length alone, 268435457 being one byte over the cap.
  const std::vector<Row> table = {
      {"another key", "evil.zip", other.sign(evil, "file:" + name), "{}",
       p + "signed with another key"},
      {"changed archive", "changed.zip", sig_evil, "{}",
       p + "the signature does not match the file"},
      {"changed trusted comment", "evil.zip", comment_changed, "{}",
       p + "the trusted comment's signature does not verify"},
      {"another version's file", "evil.zip",
       key.sign(evil, "file:corvantis-0.1.9-linux-" + arch + ".zip"), "{}",
       p + "the trusted comment does not name file:" + name},
      {"correctly signed but unsafe", "evil.zip", sig_evil, "{}",
       "unsafe entry in archive: ../../../../sentinel-evil"},
      {"truncated download", "good.zip", key.sign(good, "file:" + name), R"({"extra_length":4000})",
       "request to https://updates.corvantis.test/good.zip failed: transfer closed with 4000 bytes "
       "remaining"},
      {"stall", "good.zip", key.sign(good, "file:" + name),
       R"({"stall_after":100000,"stall_seconds":30})",
       "request to https://updates.corvantis.test/good.zip failed: Operation too slow"},
      {"archive not found", "gone.zip", key.sign(good, "file:" + name), "{}",
       "HTTP status 404 for https://updates.corvantis.test/gone.zip"},
      {"stated length above the cap", "huge.zip", key.sign(good, "file:" + name),
       R"({"claim_length":268435457})", "the update is larger than 268435456 bytes"},
      {"no bin/corvantis", "empty.zip", "", "{}", "the update has no bin/corvantis"},
  };
  // Correctly signed and harmless to unpack, so the install gets as far as looking for the
  // program.
  write_zip(files_ / "empty.zip", {{"share/readme", "nothing to run", S_IFREG | 0644}});
  for (const Row& r : table) {
    SCOPED_TRACE(r.label);
    // An empty signature in the table marks the row whose archive did not exist yet when the table
    // was built; it is signed here instead.
    std::string sig = r.signature.empty()
                          ? key.sign(read_file(files_ / "empty.zip"), "file:" + name)
                          : r.signature;
    serve(answer("0.2.0", url_of(r.file), test_signer::base64(sig)), 200, r.file, r.behaviour);
    updater::Updater u(config(key));
    // The check must succeed in every row, so that the error below comes from the install.
    ASSERT_TRUE(u.check());
    std::vector<std::string> events;
    auto done = u.install([&](const std::string& e) { events.push_back(e); });
    ASSERT_FALSE(done) << "installed";
    EXPECT_EQ(done.error().substr(0, r.error.size()), r.error) << done.error();
    // Also ensures that the next row starts from the original layout, since all rows share it.
    expect_unchanged();
  }
}

TEST_F(Updates, OnlyAConfiguredPerUserInstallUpdates) {
  const KeyPair key = KeyPair::make();
  const std::string archive = version_archive("good.zip", "0.2.0");
  // The signed name file:x is not one an install would accept. That does not matter here, because
  // every install in this test is refused before the signature counts.
  serve(answer("0.2.0", url_of("good.zip"), test_signer::base64(key.sign(archive, "file:x"))), 200,
        "good.zip");

  // Unconfigured: every operation says so, and nothing is asked of any host.
  for (auto [host, pubkey] : {std::pair<std::string, std::string>{"", key.configured()},
                              {fake_downloads::kUpdateHost, ""},
                              {"", ""}}) {
    auto c = config(key);
    c.host = host;
    c.pubkey = pubkey;
    updater::Updater u(c);
    EXPECT_EQ(u.check().error(), updater::kNotConfigured);
    // The missing configuration is reported ahead of "no update to install", although no check has
    // succeeded.
    EXPECT_EQ(u.install([](const std::string&) {}).error(), updater::kNotConfigured);
  }
  // A key of another form is refused before any request.
  {
    auto c = config(key);
    c.pubkey = key.configured("ED");
    // The constructor takes the key without complaint; the refusal arrives as the check's error.
    EXPECT_EQ(updater::Updater(c).check().error(), "the update key is not an Ed25519 minisign key");
  }
  // Outside the layout: a copy elsewhere, or `current` naming another version, or not a link.
  const fs::path elsewhere = home_ / "bin" / "corvantis";
  fs::create_directories(elsewhere.parent_path());
  fs::copy_file(exe_, elsewhere);
  auto c = config(key);
  c.exe = elsewhere;
  {
    updater::Updater u(c);
    // Outside the layout there is no `current` to follow, so the restart runs the same executable
    // again. Checking still works there, and only the install is refused.
    EXPECT_EQ(u.restart_target(), "/proc/self/exe");
    ASSERT_TRUE(u.check());
    EXPECT_EQ(u.install([](const std::string&) {}).error(),
              "this copy of Corvantis is not a per-user install (" + elsewhere.string() +
                  "), so it cannot update itself");
  }
  // The folder has to exist so that `current` resolves to a real version, just not the one holding
  // the running program.
  fs::create_directories(root_ / "versions/0.1.1");
  fs::remove(root_ / "current");
  fs::create_directory_symlink("versions/0.1.1", root_ / "current");
  EXPECT_FALSE(updater::per_user_root(exe_, kRunning));
  fs::remove(root_ / "current");
  fs::create_directory(root_ / "current");
  EXPECT_FALSE(updater::per_user_root(exe_, kRunning));
  fs::remove(root_ / "current");
  // An absolute link to the right folder is accepted, so what counts is where the link leads and
  // not how it is written.
  fs::create_directory_symlink(fs::absolute(root_ / "versions/0.1.2"), root_ / "current");
  EXPECT_EQ(updater::per_user_root(exe_, kRunning), root_);
  // The folder name must also agree with the running version: the program lies in 0.1.2 but claims
  // to be 0.1.3.
  EXPECT_FALSE(updater::per_user_root(exe_, "0.1.3"));
}

TEST_F(Updates, ServiceRepliesFromItsOwnThreadsAndStops) {
  const KeyPair key = KeyPair::make();
  const std::string archive = version_archive("good.zip", "0.2.0");
  const std::string name = "corvantis-0.2.0-linux-" + updater::build_arch() + ".zip";
  // The download halts after 100000 bytes for 30 seconds, which leaves the install reliably
  // unfinished when the stop comes.
  serve(answer("0.2.0", url_of("good.zip"), test_signer::base64(key.sign(archive, "file:" + name))),
        200, "good.zip", R"({"stall_after":100000,"stall_seconds":30})");
  updater::Service service(config(key));
  std::promise<std::string> checked;
  const auto caller = std::this_thread::get_id();
  // The callbacks refer to promises on this stack, so the test waits for each answer before it
  // ends.
  service.check([&](Result<std::string, std::string> r) {
    EXPECT_NE(std::this_thread::get_id(), caller);
    checked.set_value(r ? *r : r.error());
  });
  EXPECT_EQ(checked.get_future().get(),
            R"({"version":"0.2.0","current_version":"0.1.2","notes":"Faster searches."})");
  std::promise<std::string> installed;
  std::promise<void> started;
  service.install(
      [&](const std::string& e) {
        // A promise can be set only once, so a second Started event would throw here.
        if (e.find("Started") != std::string::npos) started.set_value();
      },
      [&](Result<std::string, std::string> r) { installed.set_value(r ? *r : r.error()); });
  // Without this wait the stop could come before the download began, and interrupting a running
  // transfer would go untested.
  started.get_future().wait();
  const auto t0 = std::chrono::steady_clock::now();
  service.stop();
  // Far below the 30 seconds of the stall, so the stop must break off the transfer and not wait
  // for it.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  // The interrupted install still gets its answer, and the partial download must be gone by the
  // time the layout is compared.
  EXPECT_EQ(installed.get_future().get(), "stopped");
  expect_unchanged();
  // After the stop nothing more starts, and every call is still answered.
  std::promise<std::string> late;
  service.check([&](Result<std::string, std::string> r) { late.set_value(r ? *r : r.error()); });
  EXPECT_EQ(late.get_future().get(), "stopped");
}

}  // namespace
