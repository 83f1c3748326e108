#pragma once
// A fresh folder per test under the system's temporary folder, removed at the end.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "store/db.hpp"
#include "store/store.hpp"

namespace store_test {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "cv-store-XXXXXX").string();
    char* p = mkdtemp(tmpl.data());
    if (p == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = p;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The integer in the first column of the first row `sql` reads; throws when there is none.
inline int64_t scalar(store::db::Db& db, const std::string& sql) {
  auto st = db.prepare(sql);
  if (!st) throw std::runtime_error(st.error().message + " in " + sql);
  auto row = st->step();
  if (!row || !*row) throw std::runtime_error("no row from " + sql);
  return st->int64(0).value();
}

// A store on a fresh file, with one project and one search run to store places under.
struct Fixture {
  TempDir dir;
  store::Store s = open_store();
  int64_t project = s.create_project("Test").value().id;
  int64_t run =
      s.create_search_run(project, "cafe", "Leeds", 1, 0, store::RunStatus::Queued).value().id;

  store::Store open_store() {
    auto r = store::open(dir.file("leads.db"));
    if (!r) throw std::runtime_error(r.error().display());
    return std::move(*r);
  }
  // A second connection to the same file, for setting up rows the operations never write.
  store::db::Db raw() const {
    auto db = store::db::Db::open(dir.file("leads.db"));
    if (!db) throw std::runtime_error(db.error().message);
    return std::move(*db);
  }
  void exec(const std::string& sql) const {
    auto db = raw();
    auto r = db.exec(sql);
    if (!r) throw std::runtime_error(r.error().message + " in " + sql);
  }
  store::PlaceRow row(const std::string& key, int64_t project_id = 0) {
    store::PlaceFilter f;
    f.keys = std::vector<std::string>{key};
    auto page = s.query_places(project_id ? project_id : project, f, 0, 0);
    if (!page || page->rows.size() != 1) throw std::runtime_error("no row " + key);
    return page->rows.front();
  }
};

inline store::Place place(std::string name, std::string place_id = "", std::string website = "") {
  store::Place p;
  p.name = std::move(name);
  p.place_id = std::move(place_id);
  p.website = std::move(website);
  return p;
}

}  // namespace store_test
