#pragma once
// Shared helpers of the application-core tests: a temporary data folder, a set-up state and a
// synchronous way to call the dispatcher.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>

#include "app/src/app_state.hpp"
#include "app/src/dispatcher.hpp"
#include "app/src/events.hpp"
#include "platform/json/json.hpp"

namespace coretest {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "cv-core-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

using Answer = Result<std::string, std::string>;

// The data folder of a test: <tmp>/app.corvantis.desktop, with the worker left off unless asked.
struct App {
  TempDir tmp;
  fs::path dir = tmp.path() / "app.corvantis.desktop";
  lib::NullEventSink events;
  std::shared_ptr<lib::AppState> state;
  std::unique_ptr<lib::Dispatcher> dispatcher;

  explicit App(bool worker = false) { start(worker); }

  void start(bool worker = false) {
    dispatcher.reset();
    state.reset();
    lib::SetupOptions o;
    o.data_dir = dir;
    o.start_worker = worker;
    auto r = lib::setup(std::make_shared<lib::NullEventSink>(), o);
    if (!r) ADD_FAILURE() << r.error();
    state = r.value_or(nullptr);
    dispatcher = std::make_unique<lib::Dispatcher>(state, events);
  }

  Answer call(std::string cmd, std::string args_json = "{}") {
    auto args = json::parse(args_json);
    EXPECT_TRUE(args.has_value()) << args_json;
    std::promise<Answer> p;
    auto f = p.get_future();
    dispatcher->invoke(std::move(cmd), args.value_or(json::Value()),
                       [&p](Answer a) { p.set_value(std::move(a)); });
    return f.get();
  }

  // The reply value parsed, failing the test on an error reply.
  json::Value ok(std::string cmd, std::string args_json = "{}") {
    auto a = call(cmd, args_json);
    if (!a) {
      ADD_FAILURE() << cmd << " " << args_json << " -> " << a.error();
      return {};
    }
    auto v = json::parse(*a);
    EXPECT_TRUE(v.has_value()) << *a;
    return v.value_or(json::Value());
  }

  std::string err(std::string cmd, std::string args_json = "{}") {
    auto a = call(cmd, args_json);
    if (a) {
      ADD_FAILURE() << cmd << " " << args_json << " unexpectedly answered " << *a;
      return {};
    }
    return a.error();
  }
};

}  // namespace coretest
