/*
 * Pins the wording of the store, core and export errors: the plain message from display(), the
 * structured form from debug(), and for core errors the chain of causes as well. Nearly all errors
 * are built directly through their factories and compared as full strings. The last test instead
 * provokes a real file system failure, using its own folder under the temp directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "app/src/records.hpp"
#include "core/error.hpp"
#include "store/error.hpp"

namespace {

// The name and id given to not_found are joined into one text, "template" and 3 becoming "template
// 3". display() prints the text raw, while debug() quotes it and escapes quotes and newlines, as
// the last row shows.
TEST(StoreErrorText, DisplayAndDebugPerVariant) {
  struct Case {
    store::StoreError err;
    std::string display;
    std::string debug;
  };
  // The row built field by field sets the final flag to true, which adds the "nothing was changed"
  // ending; the row made through sql() has no such ending.
  const Case cases[] = {
      {store::StoreError::not_found("template", 3), "not found: template 3",
       "NotFound(\"template 3\")"},
      {store::StoreError::not_found("flow", 7), "not found: flow 7", "NotFound(\"flow 7\")"},
      {store::StoreError::invalid("a profile needs a name"),
       "invalid value: a profile needs a name", "Invalid(\"a profile needs a name\")"},
      {store::StoreError::sql(19, "UNIQUE constraint failed: projects.name"),
       "database error: UNIQUE constraint failed: projects.name",
       "Sql(code: 19, message: \"UNIQUE constraint failed: projects.name\")"},
      {store::StoreError{store::StoreError::Kind::Sql, 5, "database is locked", true},
       "database error: database is locked; nothing was changed",
       "Sql(code: 5, message: \"database is locked\", nothing changed)"},
      {store::StoreError::invalid("status \"x\"\n"), "invalid value: status \"x\"\n",
       "Invalid(\"status \\\"x\\\"\\n\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.err.display(), c.display);
    EXPECT_EQ(c.err.debug(), c.debug);
  }
}

// from_db accepts a type local to this test, so it needs only a code and a message, not a
// particular database class. The same code and message as in the flagged row above give no
// "nothing was changed" here: that ending comes from the flag, not from code 5.
TEST(StoreErrorText, DatabaseErrorConvertsUnchanged) {
  struct FakeDbError {
    int code;
    std::string message;
  };
  auto e = store::StoreError::from_db(FakeDbError{5, "database is locked"});
  EXPECT_EQ(e.kind, store::StoreError::Kind::Sql);
  EXPECT_EQ(e.code, 5);
  EXPECT_EQ(e.display(), "database error: database is locked");
}

TEST(CoreErrorText, DisplayPerVariant) {
  EXPECT_EQ(CoreError::cdp(InnerError("target closed")).display(), "browser error: target closed");
  EXPECT_EQ(CoreError::config("no executable").display(),
            "could not configure the browser: no executable");
  EXPECT_EQ(CoreError::timeout("DOMContentLoaded for https://a.test/").display(),
            "timed out: DOMContentLoaded for https://a.test/");
  EXPECT_EQ(CoreError::json(InnerError("No value found")).display(),
            "unexpected JS result: No value found");
}

// A step can be added by the two-argument at() or by calling at() on an existing error. Each call
// wraps what is there, so the last one is printed first: "scroll" then "cell 3" reads "cell 3:
// scroll: ...".
TEST(CoreErrorText, AtNestsOutermostFirst) {
  auto listen = CoreError::at("listen", CoreError::cdp(InnerError("connection closed")));
  EXPECT_EQ(listen.display(), "listen: browser error: connection closed");

  auto twice = CoreError::timeout("results feed").at("scroll").at("cell 3");
  EXPECT_EQ(twice.display(), "cell 3: scroll: timed out: results feed");
  EXPECT_EQ(twice.debug(),
            "At { step: \"cell 3\", source: At { step: \"scroll\", source: "
            "Timeout(\"results feed\") } }");

  // A copy is an independent value that compares equal.
  CoreError copy = twice;
  EXPECT_EQ(copy, twice);
  EXPECT_NE(copy, listen);
  // Guards the dereference below. source() goes down one layer only, so the step found is
  // "scroll", not the outer "cell 3".
  ASSERT_NE(copy.source(), nullptr);
  EXPECT_EQ(copy.source()->step(), "scroll");
}

TEST(CoreErrorText, CauseChain) {
  // Config and Timeout have no cause.
  EXPECT_TRUE(CoreError::config("x").causes().empty());
  EXPECT_TRUE(CoreError::timeout("x").causes().empty());

  // Cdp: the client error, then that error's own causes.
  auto cdp = CoreError::cdp(InnerError("command failed", "Ws(Closed)", {"socket closed"}));
  EXPECT_EQ(cdp.causes(), (std::vector<std::string>{"command failed", "socket closed"}));
  EXPECT_EQ(cdp.debug(), "Cdp(Ws(Closed))");

  // At: the source's display text, then the source's causes.
  auto nav = CoreError::timeout("load").at("navigate");
  EXPECT_EQ(nav.causes(), (std::vector<std::string>{"timed out: load"}));
  // with_causes() appends each cause to the display text, which for a step already includes its
  // source, so the timeout appears twice.
  EXPECT_EQ(nav.with_causes(), "navigate: timed out: load: timed out: load");

  // Two causes follow the display text here, the JS error and the inner error beneath it, so the
  // missing field is named three times.
  auto js = CoreError::json(InnerError("missing field `url`")).at("fill");
  EXPECT_EQ(js.with_causes(),
            "fill: unexpected JS result: missing field `url`: unexpected JS result: missing field "
            "`url`: missing field `url`");
}

TEST(ExportErrorText, DisplayPerVariant) {
  EXPECT_EQ(lib::ExportError::csv("field too long").display(), "CSV error: field too long");
  EXPECT_EQ(lib::ExportError::excel("worksheet name").display(),
            "Excel write error: worksheet name");
  // The second argument of io() can be a ready text, as here, or a std::error_code, as in the next
  // test.
  EXPECT_EQ(lib::ExportError::io("/tmp/x.csv", std::string("disk full")).debug(),
            "Io { path: \"/tmp/x.csv\", error: \"disk full\" }");
}

TEST(ExportErrorText, IoCarriesThePathAndTheSystemMessage) {
  // A folder that cannot be created: its parent is a plain file.
  auto dir = std::filesystem::temp_directory_path() / "cv_records_export_err";
  // The folder name is fixed, so leftovers of an interrupted run are cleared first.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of this statement, so the plain file exists before a
  // folder is attempted beneath it.
  std::ofstream(dir / "file") << "x";
  auto target = dir / "file" / "sub" / "leads.csv";
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  // Without a real failure there would be no system message to compare.
  ASSERT_TRUE(ec);
  auto e = lib::ExportError::io(target.string(), ec);
  // The expected text takes its ending from ec.message(), as the system's wording differs between
  // platforms.
  EXPECT_EQ(e.display(), "I/O error on " + target.string() + ": " + ec.message());
  std::filesystem::remove_all(dir);
}

}  // namespace
