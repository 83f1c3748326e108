// Start-up of the application state and the settings file, through the dispatcher.
#include <spdlog/sinks/ostream_sink.h>
#include <sys/stat.h>

#include <sstream>

#include "app/src/run_queue.hpp"
#include "app/src/settings.hpp"
#include "app/src/tests/core_fixture.hpp"
#include "platform/log/log.hpp"
#include "store/db.hpp"
#include "store/store.hpp"

namespace {

using coretest::App;
using coretest::read_file;
using coretest::TempDir;
using coretest::write_file;
namespace fs = std::filesystem;

// Replies are compared with this as exact text, so key order and the lack of spaces count. The
// expected texts in BrokenOrPartialFiles are cut from it too, so a changed default has to be
// changed here as well.
constexpr std::string_view kDefaults =
    R"({"workers":4,"browser_path":null,"last_project":null,"theme":"system",)"
    R"("auto_find_emails":true,"sender":{"name":"","company":"","email":"","phone":"",)"
    R"("website":"","offer":""},"max_sends_per_day":25,"min_seconds_between":60})";

TEST(Setup, FirstStartCreatesPrivateFolderSchemaAndDefaultProfile) {
  App app;
  struct stat st {};
  ASSERT_EQ(::stat(app.dir.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::exists(app.dir / "leads.db"));
  EXPECT_EQ(*app.call("get_settings"), kDefaults);
  // Asking for the settings answers from the defaults without creating the file; only a save
  // writes it.
  EXPECT_FALSE(fs::exists(app.dir / "settings.json"));
  auto profiles = app.ok("list_profiles");
  ASSERT_EQ(profiles.items().size(), 1u);
  EXPECT_EQ(profiles.items()[0].find("name")->as_string(), "My business");
  // The reply is a JSON string, so the expected path goes through the JSON writer to get the same
  // quotes and escapes.
  EXPECT_EQ(*app.call("data_dir"), json::write(json::Value(app.dir.string())));
  // A second start keeps the one profile.
  app.start();
  EXPECT_EQ(app.ok("list_profiles").items().size(), 1u);
}

TEST(Setup, PrivateFolderAndFilesWhateverTheUmask) {
  TempDir tmp;
  auto dir = tmp.path() / "app.corvantis.desktop";
  fs::create_directories(dir);
  ::chmod(dir.c_str(), 0755);  // made open by an older version or by hand
  // With a mask of 0 the system takes no permission bits away, so the 0700 and 0600 below can only
  // come from modes the program sets itself. The mask belongs to the whole process, hence the
  // restore at the end.
  const mode_t old_mask = ::umask(0);
  {
    lib::SetupOptions o;
    o.data_dir = dir;
    o.start_worker = false;
    auto state = lib::setup(nullptr, o);
    ASSERT_TRUE(state.has_value()) << state.error();
    auto& s = *state.value()->store;
    ASSERT_TRUE(s.create_project("P"));  // the -wal and -shm files exist while it is open
    lib::Settings settings;
    ASSERT_TRUE(lib::write_settings(dir, settings));
    // EXPECT is used because ASSERT returns without a value, which a lambda returning a mode
    // cannot do. If stat fails, st stays zeroed and the mode comparison fails as well.
    auto mode = [](const fs::path& p) {
      struct stat st {};
      EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
      return st.st_mode & 0777;
    };
    EXPECT_EQ(mode(dir), 0700u);
    for (const char* name : {"leads.db", "leads.db-wal", "leads.db-shm", "settings.json"})
      EXPECT_EQ(mode(dir / name), 0600u) << name;
  }
  ::umask(old_mask);
}

TEST(Setup, DatabaseOfANewerVersionIsRefusedUntouched) {
  TempDir tmp;
  auto dir = tmp.path() / "app.corvantis.desktop";
  fs::create_directories(dir);
  {
    // The block ends the connection's life before the file's bytes are taken as the reference.
    // Version 10 is one past the newest schema the expected message names, 9.
    auto db = store::db::Db::open((dir / "leads.db").string());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("CREATE TABLE future (x); PRAGMA user_version = 10;"));
  }
  const std::string before = read_file(dir / "leads.db");
  lib::SetupOptions o;
  o.data_dir = dir;
  o.start_worker = false;
  auto r = lib::setup(nullptr, o);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(),
            "database error: leads.db was written by a newer version of Corvantis (schema "
            "version 10); this version reads schema versions up to 9. Update Corvantis to open "
            "it.");
  // Equal bytes and no -wal file show that the version is checked before anything is written.
  // Merely switching a database to write-ahead logging would already change its header.
  EXPECT_EQ(read_file(dir / "leads.db"), before);
  EXPECT_FALSE(fs::exists(dir / "leads.db-wal"));
}

TEST(Setup, DataFolderComesFromXdgDataHome) {
  TempDir tmp;
  const char* old = std::getenv("XDG_DATA_HOME");
  // Copied because the setenv calls below may invalidate the pointer from getenv. Afterwards old
  // serves only as a null test, which tells an unset variable from an empty one.
  std::string saved = old ? old : "";
  ::setenv("XDG_DATA_HOME", tmp.path().c_str(), 1);
  EXPECT_EQ(lib::resolve_data_dir().value(), tmp.path() / "app.corvantis.desktop");
  // A relative value is ignored, as the XDG rules say.
  ::setenv("XDG_DATA_HOME", "relative/dir", 1);
  ::setenv("HOME", tmp.path().c_str(), 1);
  EXPECT_EQ(lib::resolve_data_dir().value(),
            tmp.path() / ".local" / "share" / "app.corvantis.desktop");
  if (old)
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
}

TEST(Setup, StoreThatCannotOpenFailsTheHook) {
  TempDir tmp;
  auto dir = tmp.path() / "app.corvantis.desktop";
  fs::create_directories(dir / "leads.db");  // a folder where the database file should be
  lib::SetupOptions o;
  o.data_dir = dir;
  o.start_worker = false;
  auto r = lib::setup(nullptr, o);
  ASSERT_FALSE(r.has_value());
  // Only the prefix is pinned; the rest of the message is left open. A search backwards from
  // position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(r.error().rfind("database error: ", 0), 0u) << r.error();
}

TEST(Setup, RestartAfterAKilledRunStopsItsRuns) {
  App app;
  auto project = app.state->store->create_project("P").value();
  // The rows go straight into the store and never through the run queue, so the next start finds
  // them just as a killed program would have left them.
  auto running =
      app.state->store->create_search_run(project.id, "a", "b", 1, 0, store::RunStatus::Running)
          .value();
  auto queued =
      app.state->store->create_search_run(project.id, "a", "b", 1, 0, store::RunStatus::Queued)
          .value();
  auto done =
      app.state->store->create_search_run(project.id, "a", "b", 1, 0, store::RunStatus::Done)
          .value();
  app.start();
  // The queued run is not taken up again: it ends as stopped, like the running one, and the queue
  // starts empty.
  EXPECT_TRUE(app.state->runs->waiting_ids().empty());
  auto runs = app.ok("list_runs", R"({"projectId":)" + std::to_string(project.id) + "}");
  ASSERT_EQ(runs.items().size(), 3u);
  for (const auto& r : runs.items()) {
    auto id = r.find("id")->as_int();
    auto status = r.find("status")->as_string();
    if (id == done.id) {
      EXPECT_EQ(status, "done");
    } else {
      EXPECT_TRUE(id == running.id || id == queued.id);
      EXPECT_EQ(status, "stopped");
      EXPECT_TRUE(r.find("finished_at")->is_string());
    }
  }
}

TEST(Setup, LegacyFolderMove) {
  // One starting state of the two folders and what the move makes of it. Files from the legacy
  // folder begin with "old" and those already in the data folder are "new", so the contents tell
  // which copy survived.
  struct Case {
    const char* name;
    bool legacy_db;
    std::vector<std::string> existing;  // entries already in the data folder
    std::vector<std::string> moved;
    std::vector<std::string> left;  // still in the legacy folder afterwards
    bool legacy_removed;
    bool logged;  // the info line naming the data folder
  };
  // The database decides whether anything moves: the legacy folder must have leads.db and the data
  // folder must not. After that each entry is judged alone. In the last case settings.json exists
  // on both sides, so the data folder's copy wins, the old one stays behind, and the legacy folder
  // is kept because it is not empty, yet the move is still logged.
  const Case cases[] = {
      {"all move", true, {}, {"leads.db", "settings.json", "chromium/bin"}, {}, true, true},
      {"data folder already has leads.db",
       true,
       {"leads.db"},
       {},
       {"leads.db", "settings.json", "chromium/bin"},
       false,
       false},
      {"legacy without leads.db", false, {}, {}, {"settings.json", "chromium/bin"}, false, false},
      {"settings.json already there",
       true,
       {"settings.json"},
       {"leads.db", "chromium/bin"},
       {"settings.json"},
       false,
       true},
  };
  // The subscriber is process-wide and outlives this test, so its stream must too.
  static std::ostringstream log;
  logging::install_for_tests(*logging::Filter::parse("info"),
                             std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.str("");
    TempDir tmp;
    auto data = tmp.path() / "app.corvantis.desktop";
    auto legacy = tmp.path() / "app.harrowvale.desktop";
    if (c.legacy_db) write_file(legacy / "leads.db", "old-db");
    write_file(legacy / "settings.json", "old-settings");
    write_file(legacy / "chromium" / "bin", "old-browser");
    // With no existing entries the data folder is not made here, so the move has to cope with its
    // absence.
    for (const auto& e : c.existing) write_file(data / e, "new");
    lib::migrate_legacy_data_dir(data);
    for (const auto& m : c.moved) {
      EXPECT_TRUE(fs::exists(data / m)) << m;
      EXPECT_EQ(read_file(data / m).rfind("old", 0), 0u) << m;
    }
    for (const auto& l : c.left) EXPECT_TRUE(fs::exists(legacy / l)) << l;
    for (const auto& e : c.existing) EXPECT_EQ(read_file(data / e), "new") << e;
    EXPECT_EQ(!fs::exists(legacy), c.legacy_removed);
    // Comparing the search result with the flag checks both ways: the line must appear when files
    // moved and must be absent when none did.
    EXPECT_EQ(log.str().find("moved Harrowvale data to " + data.string()) != std::string::npos,
              c.logged)
        << log.str();
  }
}

TEST(Settings, BrokenOrPartialFiles) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;  // get_settings reply; empty means the defaults
  };
  // Builds an expected reply by swapping one piece of the defaults, such as "workers":4 for
  // "workers":2. A piece that is not in kDefaults makes replace throw, so a stale case cannot pass
  // unnoticed.
  auto with = [](std::string from, std::string to) {
    std::string s(kDefaults);
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // One bad field rejects the whole file: with "sender":null the valid workers value 2 is lost
  // too. Unknown keys are ignored, but a repeated known key is an error. 2.0 is refused for its
  // fraction although its value is whole, and 4294967296 is 2^32, one past the 32-bit maximum. The
  // array form fills fields by position, so [3,null] sets workers to 3, browser_path to null and
  // leaves the rest at their defaults. In the UTF-8 case, C3 opens a two-byte sequence that 28
  // cannot continue.
  const Case cases[] = {
      {"only workers", R"({"workers":2})", with(R"("workers":4)", R"("workers":2)")},
      {"workers as text", R"({"workers":"2"})", ""},
      {"workers negative", R"({"workers":-1})", ""},
      {"workers with fraction", R"({"workers":2.0})", ""},
      {"extra key ignored", R"({"extra":[1,2],"theme":"dark"})",
       with(R"("theme":"system")", R"("theme":"dark")")},
      {"second value after", R"({"workers":2} {})", ""},
      {"trailing text", R"({"workers":2}x)", ""},
      {"white space around", " \r\n\t{\"workers\":2}\n ", with(R"("workers":4)", R"("workers":2)")},
      {"empty file", "", ""},
      {"byte-order mark", "\xEF\xBB\xBF{\"workers\":2}", ""},
      {"u32 overflow", R"({"max_sends_per_day":4294967296})", ""},
      {"array form", "[3,null]", with(R"("workers":4)", R"("workers":3)")},
      {"sender null", R"({"workers":2,"sender":null})", ""},
      {"repeated key", R"({"workers":2,"workers":3})", ""},
      {"invalid UTF-8", "{\"theme\":\"\xC3\x28\"}", ""},
      {"not JSON", "workers = 2", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    App app;
    write_file(app.dir / "settings.json", c.text);
    // App has already started once on its folder; this second start is the one that meets the file
    // just written.
    app.start();
    EXPECT_EQ(*app.call("get_settings"), c.expected.empty() ? std::string(kDefaults) : c.expected);
    // The reader never rewrites the file; a rejected one is also kept aside, since the next
    // save replaces it.
    EXPECT_EQ(read_file(app.dir / "settings.json"), c.text);
    // An empty expected text means rejection, not just default values. The empty file counts as
    // rejected too, so an empty copy is kept for it.
    const bool rejected = c.expected.empty();
    EXPECT_EQ(fs::exists(app.dir / "settings.json.rejected"), rejected);
    if (rejected) {
      EXPECT_EQ(read_file(app.dir / "settings.json.rejected"), c.text);
    }
  }
}

TEST(Settings, SaveRoundTripsThroughThePrettyFile) {
  App app;
  // Values at the edges: zeros, a negative project id, the 32-bit maximum 4294967295, and text
  // with quotes, a line feed and a non-ASCII letter. The keys stand in the reply's own order so
  // that the texts can be compared directly.
  const std::string saved =
      R"({"workers":0,"browser_path":"/opt/chrome \"beta\"","last_project":-3,"theme":"dark",)"
      R"("auto_find_emails":false,"sender":{"name":"Zoë","company":"Acme","email":"z@a.test",)"
      R"("phone":"","website":"","offer":"Web\nsites"},"max_sends_per_day":0,)"
      R"("min_seconds_between":4294967295})";
  EXPECT_EQ(*app.call("save_settings", R"({"settings":)" + saved + "}"), "null");
  EXPECT_EQ(*app.call("get_settings"), saved);
  // The file is pinned byte for byte: two-space indents, ë written as it is rather than escaped,
  // and no line feed at the end.
  EXPECT_EQ(read_file(app.dir / "settings.json"),
            "{\n"
            "  \"workers\": 0,\n"
            "  \"browser_path\": \"/opt/chrome \\\"beta\\\"\",\n"
            "  \"last_project\": -3,\n"
            "  \"theme\": \"dark\",\n"
            "  \"auto_find_emails\": false,\n"
            "  \"sender\": {\n"
            "    \"name\": \"Zoë\",\n"
            "    \"company\": \"Acme\",\n"
            "    \"email\": \"z@a.test\",\n"
            "    \"phone\": \"\",\n"
            "    \"website\": \"\",\n"
            "    \"offer\": \"Web\\nsites\"\n"
            "  },\n"
            "  \"max_sends_per_day\": 0,\n"
            "  \"min_seconds_between\": 4294967295\n"
            "}");
  // After a new start the values must come from the file, not from what the save left in memory.
  app.start();
  EXPECT_EQ(*app.call("get_settings"), saved);
  // The save leaves only settings.json, the database and the running lock behind: no temporary
  // files.
  size_t entries = 0;
  for (auto& e : fs::directory_iterator(app.dir)) {
    auto n = e.path().filename().string();
    // The prefix test also admits the database's -wal and -shm companions, which may or may not
    // exist at this moment.
    EXPECT_TRUE(n == "settings.json" || n.rfind("leads.db", 0) == 0 || n == lib::kRunningLockName)
        << n;
    ++entries;
  }
  // Guards against a loop that saw nothing: settings.json and leads.db at least must be there.
  EXPECT_GE(entries, 2u);
  // An empty object saves the defaults whole, not a merge with what was there.
  EXPECT_EQ(*app.call("save_settings", R"({"settings":{}})"), "null");
  EXPECT_EQ(*app.call("get_settings"), kDefaults);
}

TEST(Settings, FailedSaveKeepsTheSettingsInMemory) {
  App app;
  // Workers is set to 6, not the default 4, so that keeping the saved settings can be told from
  // falling back to the defaults.
  ASSERT_EQ(*app.call("save_settings", R"({"settings":{"workers":6}})"), "null");
  auto before = *app.call("get_settings");
  // A folder in the way of the rename: the write fails with the system's message.
  fs::remove(app.dir / "settings.json");
  // A file cannot be renamed over a folder, and the entry inside keeps a plain remove from
  // clearing the way.
  fs::create_directories(app.dir / "settings.json" / "blocker");
  auto e = app.err("save_settings", R"({"settings":{"workers":1}})");
  EXPECT_FALSE(e.empty());
  // The request itself is valid, so the error has to come from the write and not from reading the
  // arguments.
  EXPECT_EQ(e.find("invalid args"), std::string::npos) << e;
  // This holds only if the new settings are taken into memory after the file has been written; the
  // other order would answer with workers 1.
  EXPECT_EQ(*app.call("get_settings"), before);
  // The failed save must clear its temporary file as well. The leading dot in the pattern keeps
  // settings.json and settings.json.rejected from matching.
  for (auto& entry : fs::directory_iterator(app.dir))
    EXPECT_EQ(entry.path().filename().string().find(".settings.json."), std::string::npos);
}

}  // namespace
