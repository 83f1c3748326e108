// Lead export read back by real readers: openpyxl for the workbook, Python's csv module for the
// CSV file with its byte-order mark, and a JSON parser per line for JSON Lines.
#include <sys/mount.h>

#include <cmath>
#include <cstdio>
#include <map>

#include "app/src/export.hpp"
#include "app/src/tests/core_fixture.hpp"
#include "store/store.hpp"

namespace {

using coretest::App;
using coretest::read_file;
using coretest::TempDir;
using coretest::write_file;
namespace fs = std::filesystem;

// Prints {"header":[...],"rows":[[...]],"bold":bool,"bom":bool,"cr":bool} for one export file.
constexpr const char* kReader = R"PY(
import csv, json, sys
path, kind = sys.argv[1], sys.argv[2]
out = {}
if kind == "xlsx":
    import openpyxl
    wb = openpyxl.load_workbook(path)
    ws = wb.active
    out["sheets"] = wb.sheetnames
    rows = [list(r) for r in ws.iter_rows(values_only=True)]
    out["bold"] = all(ws.cell(row=1, column=c).font.b for c in range(1, len(rows[0]) + 1))
    out["header"], out["rows"] = rows[0], rows[1:]
elif kind == "csv":
    raw = open(path, "rb").read()
    out["bom"] = raw.startswith(b"\xef\xbb\xbf")
    out["cr"] = b"\r" in raw
    with open(path, newline="", encoding="utf-8-sig") as f:
        rows = list(csv.reader(f))
    out["header"], out["rows"] = rows[0], rows[1:]
else:
    lines = open(path, encoding="utf-8").read().split("\n")
    assert lines[-1] == "", "JSON Lines must end with a line feed"
    objs = [json.loads(l) for l in lines[:-1]]
    out["header"] = list(objs[0].keys()) if objs else []
    out["keys_same"] = all(list(o.keys()) == out["header"] for o in objs)
    out["rows"] = [list(o.values()) for o in objs]
json.dump(out, sys.stdout, ensure_ascii=False)
)PY";

// Writes the Python reader into a temporary folder, runs it on the exported file and parses the
// JSON it prints. The result holds "header" and "rows" for every kind, plus the flags of that
// kind.
json::Value read_back(const fs::path& file, const char* kind) {
  TempDir tmp;
  write_file(tmp.path() / "reader.py", kReader);
  // The paths stand in single quotes for the shell, so they must not contain a single quote
  // themselves. Standard error is merged into the output so that a Python traceback appears in the
  // failure message; stray warnings would therefore break the JSON.
  std::string cmd = "/usr/bin/python3 '" + (tmp.path() / "reader.py").string() + "' '" +
                    file.string() + "' " + kind + " 2>&1";
  std::string text;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  // Zero means that the shell ended normally with status 0. A failed assertion or a missing
  // openpyxl module makes Python exit with another status.
  int rc = ::pclose(p);
  // The message is cut to 2,000 bytes because an export may contain very long review texts.
  EXPECT_EQ(rc, 0) << text.substr(0, 2000);
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text.substr(0, 2000);
  return v.value_or(json::Value::object());
}

// `n` counts copies, not bytes: 40,000 copies of the two-byte "é" make 80,000 bytes.
std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A comma, double quotes and a line feed in one name force the CSV writer to quote the field and
// double the inner quotes, and the JSON writer to escape.
const std::string kTricky = "Smith, \"Best\" Dental\nLtd";
// A two-byte character shows whether a length limit counts characters or bytes: 32,767 of them
// take 65,534 bytes, so a cut by bytes would give a different text.
const std::string kLongReview = repeat("é", 40000);

// Two leads: the first checked, with a full audit; the second never checked.
int64_t seed(App& app) {
  auto& st = *app.state->store;
  auto project = st.create_project("Export").value().id;
  auto run =
      st.create_search_run(project, "dentist", "Leeds", 1, 0, store::RunStatus::Done).value().id;
  // This lead fills most columns, with a non-ASCII address and lists of two entries that show the
  // separators.
  store::Place a;
  a.name = kTricky;
  a.place_id = "A1";
  a.url = "https://maps.test/?cid=1";
  a.address = "Zoë Café, 東京";
  a.phone = "0113 496 0000";
  a.website = "https://smith.test";
  a.rating = 4.7;
  a.review_count = 120;
  a.category = "Dentist";
  a.categories = {"Dentist", "Orthodontist"};
  a.lat = 53.8;
  a.lng = -1.55;
  a.cid = "1";
  a.reviews = {"Great", "Fine"};
  EXPECT_TRUE(st.upsert_place(project, run, a).has_value());
  // The second lead leaves its rating, phone and website unset, so the export must turn missing
  // values into blanks.
  store::Place b;
  b.name = "Plain Clinic";
  b.place_id = "B2";
  b.reviews = {kLongReview};
  EXPECT_TRUE(st.upsert_place(project, run, b).has_value());

  store::Enrichment e;
  e.status = store::EnrichStatus::Found;
  e.home_url = "https://smith.test/";
  e.email = "hi@smith.test";
  e.emails = {"hi@smith.test", "b@smith.test"};
  e.email_source = "https://smith.test/contact";
  e.phones = {"0113 496 0001"};
  // One person has a role and the other has none, which gives "Ann Smith, Owner; Bob" with no
  // dangling comma.
  e.people = {{"Ann Smith", std::string("Owner"), std::nullopt},
              {"Bob", std::nullopt, std::nullopt}};
  e.socials.whatsapp = "+441134960000";
  e.socials.facebook = "https://facebook.com/smith";
  // One flag is true and two are explicitly false, so that a stored false can be told apart from
  // the blank of a lead that was never checked.
  e.signals.analytics = true;
  e.signals.meta_pixel = false;
  e.signals.google_ads = false;
  e.signals.booking = "Calendly";
  store::Health h;
  // Zero is a real score and must come out as "0", not as a blank cell.
  h.lead_score = 0;
  h.lead_reasons = {"Slow site", "No pixel"};
  h.mobile_friendly = true;
  h.https = "yes";
  h.copyright_year = 2019;
  h.platform = "WordPress";
  e.health = h;
  EXPECT_TRUE(st.save_enrichment(project, "A1", e).has_value());
  // The second lead gets a note without any enrichment, so its row mixes a filled cell with blank
  // check results.
  EXPECT_TRUE(st.update_places(project, {"B2"}, std::string("won"), std::string("ok, \"fine\""))
                  .has_value());
  return project;
}

// Looks a cell up by column name, so the checks don't depend on column positions. `row` counts
// from 0 and leaves out the header.
json::Value column(const json::Value& file, size_t row, std::string_view name) {
  const auto& head = file.find("header")->items();
  for (size_t i = 0; i < head.size(); ++i)
    if (head[i].as_string() == name) return file.find("rows")->items().at(row).items().at(i);
  // The failure is recorded here because the empty value returned for a misspelt name could
  // otherwise pass a check for a blank cell.
  ADD_FAILURE() << "no column " << name;
  return {};
}

TEST(Export, ThreeFormatsReadBackByRealReaders) {
  App app;
  auto project = seed(app);
  // Neither folder exists yet, so the export has to create the whole chain itself.
  auto out = app.tmp.path() / "exports" / "nested";
  auto run = [&](const fs::path& p) {
    // The path goes through the JSON writer, which quotes and escapes it; the project id is a
    // plain number and can be joined in directly.
    return app.call("export_places", R"({"projectId":)" + std::to_string(project) +
                                         R"(,"filter":{},"path":)" +
                                         json::write(json::Value(p.string())) + "}");
  };
  // The answer is the number of exported leads as JSON text. The upper-case extension must still
  // select the workbook format.
  ASSERT_EQ(*run(out / "leads.XLSX"), "2");
  ASSERT_EQ(*run(out / "leads.jsonl"), "2");
  ASSERT_EQ(*run(out / "leads.csv"), "2");

  // The kind is passed explicitly, so the reader does not depend on the file's extension.
  auto x = read_back(out / "leads.XLSX", "xlsx");
  auto j = read_back(out / "leads.jsonl", "jsonl");
  auto c = read_back(out / "leads.csv", "csv");

  const auto& head = lib::exporter::header();
  // The three formats must agree on the columns and their order. The size is asserted first
  // because the loop indexes both lists up to 38.
  for (const auto* f : {&x, &j, &c}) {
    const auto& h = f->find("header")->items();
    ASSERT_EQ(h.size(), 39u);
    for (size_t i = 0; i < 39; ++i) EXPECT_EQ(h[i].as_string(), head[i]);
    EXPECT_EQ(f->find("rows")->items().size(), 2u);
  }
  EXPECT_TRUE(x.find("bold")->as_bool());
  EXPECT_EQ(json::write(*x.find("sheets")), R"(["Sheet1"])");
  // The byte-order mark tells spreadsheet programs that the file is UTF-8. No carriage return may
  // appear anywhere, so rows end in a line feed alone.
  EXPECT_TRUE(c.find("bom")->as_bool());
  EXPECT_FALSE(c.find("cr")->as_bool());
  // The reader takes the header from the first object only, so this flag is what proves that the
  // other lines have the same keys in the same order.
  EXPECT_TRUE(j.find("keys_same")->as_bool());

  // Texts with quotes, commas, line breaks and non-ASCII characters come back unchanged.
  for (const auto* f : {&x, &j, &c}) {
    EXPECT_EQ(column(*f, 0, "name").as_string(), kTricky);
    EXPECT_EQ(column(*f, 0, "address").as_string(), "Zoë Café, 東京");
    // The separator depends on the column: a comma for categories, a bar for reviews and a
    // semicolon for people and reasons.
    EXPECT_EQ(column(*f, 0, "categories").as_string(), "Dentist, Orthodontist");
    EXPECT_EQ(column(*f, 0, "reviews").as_string(), "Great | Fine");
    EXPECT_EQ(column(*f, 0, "people").as_string(), "Ann Smith, Owner; Bob");
    EXPECT_EQ(column(*f, 0, "lead_reasons").as_string(), "Slow site; No pixel");
    EXPECT_EQ(column(*f, 1, "note").as_string(), "ok, \"fine\"");
  }
  // Numbers: typed in the workbook and JSON Lines, written without ".0" in CSV.
  EXPECT_EQ(column(c, 0, "rating").as_string(), "4.7");
  EXPECT_EQ(column(c, 0, "review_count").as_string(), "120");
  EXPECT_EQ(column(c, 0, "lead_score").as_string(), "0");
  EXPECT_EQ(column(c, 0, "lng").as_string(), "-1.55");
  // The raw text is compared because 120 and 120.0 would be equal as doubles.
  EXPECT_EQ(column(j, 0, "review_count").raw_number(), "120");
  EXPECT_EQ(column(j, 0, "rating").as_double(), 4.7);
  EXPECT_EQ(column(x, 0, "review_count").as_double(), 120);
  EXPECT_EQ(column(x, 0, "copyright_year").as_double(), 2019);
  // Flags: "True"/"False" in CSV, booleans elsewhere.
  EXPECT_EQ(column(c, 0, "analytics").as_string(), "True");
  EXPECT_EQ(column(c, 0, "meta_pixel").as_string(), "False");
  EXPECT_TRUE(column(x, 0, "analytics").as_bool());
  EXPECT_FALSE(column(j, 0, "google_ads").as_bool());
  EXPECT_TRUE(column(j, 0, "mobile_friendly").as_bool());
  // A lead never checked: its signals and health cells are blank, not False.
  for (const char* k : {"analytics", "meta_pixel", "google_ads", "mobile_friendly", "https",
                        "copyright_year", "platform", "email", "rating"}) {
    EXPECT_TRUE(column(x, 1, k).is_null()) << k;
    EXPECT_TRUE(column(j, 1, k).is_null()) << k;
    EXPECT_EQ(column(c, 1, k).as_string(), "") << k;
  }
  // A 40,000-character review: cut to 32,767 characters in the workbook only.
  EXPECT_EQ(column(x, 1, "reviews").as_string(), repeat("é", 32767));
  EXPECT_EQ(column(j, 1, "reviews").as_string(), kLongReview);
  EXPECT_EQ(column(c, 1, "reviews").as_string(), kLongReview);
}

TEST(Export, FormatByExtensionAndEmptySelections) {
  App app;
  auto project = std::to_string(seed(app));
  // Only the last extension counts and its case is ignored; anything unknown falls back to CSV,
  // including ".json". A file named just ".xlsx" has no extension in std::filesystem terms, so it
  // is CSV as well.
  const std::pair<const char*, lib::exporter::Format> names[] = {
      {"a.xlsx", lib::exporter::Format::Xlsx},       {"a.XlSx", lib::exporter::Format::Xlsx},
      {"a.jsonl", lib::exporter::Format::JsonLines}, {"a.json", lib::exporter::Format::Csv},
      {"a.txt", lib::exporter::Format::Csv},         {"noext", lib::exporter::Format::Csv},
      {"dir.x/.xlsx", lib::exporter::Format::Csv},   {"a.tar.xlsx", lib::exporter::Format::Xlsx},
  };
  for (auto [n, f] : names) EXPECT_EQ(lib::exporter::format_for(n), f) << n;

  auto out = app.tmp.path();
  auto run = [&](const std::string& name) {
    // An empty key list selects no leads, unlike the empty filter in the other tests, which
    // selects all of them.
    return app.call("export_places", R"({"projectId":)" + project +
                                         R"(,"filter":{"keys":[]},"path":)" +
                                         json::write(json::Value((out / name).string())) + "}");
  };
  EXPECT_EQ(*run("none.jsonl"), "0");
  // JSON Lines has no header row, so without leads the file is created with no bytes at all.
  EXPECT_EQ(read_file(out / "none.jsonl"), "");
  EXPECT_EQ(*run("none"), "0");
  // The CSV file still gets its header: the eight bytes are three for the byte-order mark and five
  // for "name,".
  EXPECT_EQ(read_file(out / "none").substr(0, 8), "\xEF\xBB\xBFname,");
  EXPECT_EQ(*run("none.xlsx"), "0");
  // The workbook keeps its header row too; the reader takes the first row off as the header and
  // leaves none.
  EXPECT_EQ(read_back(out / "none.xlsx", "xlsx").find("rows")->items().size(), 0u);
}

TEST(Export, CellTextsAndErrors) {
  using lib::exporter::cell_text;
  using lib::exporter::ExportCell;
  // Whole numbers lose their fraction and negative zero its sign. Large and small values are
  // written out without an exponent, so 1e20 becomes a 1 with twenty zeros. NaN, which has no
  // useful text, becomes blank like an empty cell.
  const std::pair<ExportCell, const char*> cells[] = {
      {ExportCell{}, ""},
      {ExportCell{4.0}, "4"},
      {ExportCell{-0.0}, "0"},
      {ExportCell{4.7}, "4.7"},
      {ExportCell{-12.5}, "-12.5"},
      {ExportCell{1e15}, "1000000000000000"},
      {ExportCell{1e20}, "100000000000000000000"},
      {ExportCell{0.0001}, "0.0001"},
      {ExportCell{std::nan("")}, ""},
      {ExportCell{true}, "True"},
      {ExportCell{false}, "False"},
      {ExportCell{std::string("x")}, "x"},
  };
  for (const auto& [cell, text] : cells) EXPECT_EQ(cell_text(cell), text);

  App app;
  auto project = std::to_string(seed(app));
  // A file where the parent folder should be: the folder cannot be created.
  write_file(app.tmp.path() / "blocker", "x");
  auto bad_parent = app.tmp.path() / "blocker" / "sub";
  auto e =
      app.err("export_places", R"({"projectId":)" + project + R"(,"filter":{},"path":)" +
                                   json::write(json::Value((bad_parent / "a.csv").string())) + "}");
  // The error names the folder that could not be created, not the target file. Only the start is
  // compared, since the rest is the system's own reason.
  EXPECT_EQ(e.rfind("I/O error on " + bad_parent.string() + ": ", 0), 0u) << e;
  // A folder where the file should be.
  fs::create_directories(app.tmp.path() / "taken.csv");
  // A folder with the target's name lets the parent folder check pass and makes the writing of the
  // file itself fail.
  fs::create_directories(app.tmp.path() / "taken.xlsx");
  e = app.err("export_places",
              R"({"projectId":)" + project + R"(,"filter":{},"path":)" +
                  json::write(json::Value((app.tmp.path() / "taken.csv").string())) + "}");
  // The CSV error is compared whole, with the target's own path; a path of some temporary file in
  // the message would fail here.
  EXPECT_EQ(e, "I/O error on " + (app.tmp.path() / "taken.csv").string() + ": Is a directory");
  e = app.err("export_places",
              R"({"projectId":)" + project + R"(,"filter":{},"path":)" +
                  json::write(json::Value((app.tmp.path() / "taken.xlsx").string())) + "}");
  // Workbook failures carry a prefix of their own, so a caller can't count on the "I/O error on"
  // form for every format.
  EXPECT_EQ(e.rfind("Excel write error: ", 0), 0u) << e;
}

TEST(Export, CsvCellsThatLookLikeFormulasStayText) {
  // A leading equals sign, at sign, tab or carriage return brings an apostrophe in front. A
  // leading plus or minus does so only if the rest contains something beyond digits, spaces and
  // phone punctuation: "+1+1" is changed for its second plus and "-A1" for its letter, while "+44
  // 113 496 0000" stays.
  const std::pair<const char*, const char*> cases[] = {
      {"=HYPERLINK(\"http://x\",\"y\")", "'=HYPERLINK(\"http://x\",\"y\")"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tcmd", "'\tcmd"},
      {"\rcmd", "'\rcmd"},
      {"+1+1", "'+1+1"},
      {"-2+3", "'-2+3"},
      {"+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0"},
      {"-A1", "'-A1"},
      // Phone numbers and signed numbers are no formulas.
      {"+44 113 496 0000", "+44 113 496 0000"},
      {"+1 (555) 010-0199", "+1 (555) 010-0199"},
      {"-12.5", "-12.5"},
      {"+33 1/23.45", "+33 1/23.45"},
      {"-", "-"},
      {"+", "+"},
      // Anything else, even with those characters later on, stays as it is.
      {"Smith & Sons = Dentists", "Smith & Sons = Dentists"},
      {"a@b.test", "a@b.test"},
      {"", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(lib::exporter::csv_safe(text), want) << text;

  // In the file: the formula-like name gets its apostrophe in CSV only; the workbook's cells are
  // text already and keep the name as it is.
  App app;
  auto& st = *app.state->store;
  auto project = st.create_project("F").value().id;
  auto run = st.create_search_run(project, "x", "y", 1, 0, store::RunStatus::Done).value().id;
  store::Place p;
  p.name = "=HYPERLINK(\"http://x\",\"y\")";
  p.place_id = "F1";
  // The phone number starts with a plus sign, so the file also shows that numbers are left alone
  // in a row whose name is changed.
  p.phone = "+44 113 496 0000";
  ASSERT_TRUE(st.upsert_place(project, run, p).has_value());
  for (const char* name : {"f.csv", "f.xlsx"}) {
    auto out = app.tmp.path() / name;
    ASSERT_EQ(*app.call("export_places", R"({"projectId":)" + std::to_string(project) +
                                             R"(,"filter":{},"path":)" +
                                             json::write(json::Value(out.string())) + "}"),
              "1");
    auto back = read_back(out, std::string(name).ends_with("csv") ? "csv" : "xlsx");
    const auto& row = back.find("rows")->items().at(0).items();
    // Cell 0 is the name and cell 4 the phone, so a change in the column order breaks these two
    // checks.
    EXPECT_EQ(row.at(0).as_string(), std::string(name).ends_with("csv") ? "'" + p.name : p.name);
    EXPECT_EQ(row.at(4).as_string(), "+44 113 496 0000");
  }
}

TEST(Export, AFailedExportLeavesThePreviousFile) {
  App app;
  auto project = std::to_string(seed(app));
  // A small file system of its own that the test can fill (mounting needs root).
  auto out = app.tmp.path() / "small";
  // The mount point has to exist before the mount. The 512 KiB limit leaves room for the three
  // exports and lets the filler use up the rest quickly.
  fs::create_directories(out);
  if (::mount("tmpfs", out.c_str(), "tmpfs", 0, "size=512k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  auto run = [&](const std::string& name) {
    return app.call("export_places", R"({"projectId":)" + project + R"(,"filter":{},"path":)" +
                                         json::write(json::Value((out / name).string())) + "}");
  };
  // Each export runs twice, so the second run has to replace an existing file and not just create
  // one.
  for (const char* name : {"leads.csv", "leads.jsonl", "leads.xlsx"}) {
    ASSERT_EQ(*run(name), "2") << name;
    // A complete export replaces the file whole and leaves nothing beside it.
    ASSERT_EQ(*run(name), "2") << name;
  }
  // Maps each file name to its full content, so one comparison later covers both the names and the
  // bytes.
  std::map<std::string, std::string> before;
  for (const auto& e : fs::directory_iterator(out))
    before[e.path().filename()] = read_file(e.path());
  // Exactly three entries means that no temporary file was left behind; without this check a
  // leftover would be in both snapshots and go unnoticed.
  ASSERT_EQ(before.size(), 3u);
  {
    // Fill the rest of the file system.
    std::ofstream filler(out / "filler", std::ios::binary);
    std::string chunk(4096, 'x');
    // Writes 4 KiB blocks until the stream fails for lack of space. The filler is closed at the
    // end of the block but stays on disk, so the exports below find no room.
    while (filler.write(chunk.data(), chunk.size())) {
    }
  }
  for (const char* name : {"leads.csv", "leads.jsonl", "leads.xlsx"}) {
    // Every format must report the failure. Writing straight into the old file would already have
    // truncated it by then, which the final comparison would show.
    auto r = run(name);
    EXPECT_FALSE(r) << name;
  }
  // The filler has to go before the second snapshot, since the first one was taken without it.
  fs::remove(out / "filler");
  std::map<std::string, std::string> after;
  for (const auto& e : fs::directory_iterator(out))
    after[e.path().filename()] = read_file(e.path());
  // Equality rules out a damaged or missing export as well as a partly written file left next to
  // it.
  EXPECT_EQ(after, before);
  ::umount2(out.c_str(), MNT_DETACH);
}

}  // namespace
