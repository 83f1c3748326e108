// corvantis-headless: the same set-up hook and command dispatcher as the window, driven by JSON
// lines on standard input and answering with JSON lines on standard output. Used by the
// end-to-end tests and by anyone scripting Corvantis.
//
//   in:  {"id":1,"cmd":"list_projects","args":{}}
//   out: {"id":1,"ok":[...]}   or   {"id":1,"err":"text"}
//   out: {"event":"scrape://place","payload":{...}}
//
// Log lines go to standard error so they never mix with the protocol.
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "app/src/app_state.hpp"
#include "app/src/dispatcher.hpp"
#include "app/src/events.hpp"
#include "platform/json/json.hpp"
#include "platform/log/log.hpp"

namespace {

class LineWriter {
 public:
  void line(const std::string& text) {
    std::lock_guard lk(mu_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mu_;
};

class LineEvents final : public lib::EventSink {
 public:
  explicit LineEvents(LineWriter& out) : out_(out) {}
  void emit(std::string_view event, std::string payload_json) noexcept override {
    try {
      std::string line = "{\"event\":";
      json::write_string(line, event);
      line += ",\"payload\":";
      line += payload_json.empty() ? "null" : payload_json;
      line += '}';
      out_.line(line);
    } catch (...) {
      // An event that cannot be written is dropped.
    }
  }

 private:
  LineWriter& out_;
};

std::string reply_line(const std::string& id_json, const Result<std::string, std::string>& r) {
  std::string line = "{\"id\":" + id_json;
  if (r) {
    line += ",\"ok\":" + *r;
  } else {
    line += ",\"err\":";
    json::write_string(line, r.error());
  }
  line += '}';
  return line;
}

}  // namespace

int main() {
  logging::install_for_tests(logging::filter_from_env(),
                             std::make_shared<spdlog::sinks::stderr_sink_mt>());

  LineWriter out;
  auto events = std::make_shared<LineEvents>(out);
  auto state = lib::setup(events);
  if (!state) {
    std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                 state.error().c_str());
    return 101;
  }

  {
    lib::Dispatcher dispatcher(*state, *events);
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      auto parsed = json::parse(line);
      if (!parsed || !parsed->is_object()) {
        out.line(reply_line(
            "null", fail("invalid request: " + (parsed ? std::string("expected a JSON object")
                                                       : parsed.error().message))));
        continue;
      }
      const json::Value* id = parsed->find("id");
      std::string id_json = id ? json::write(*id) : "null";
      const json::Value* cmd = parsed->find("cmd");
      if (!cmd || !cmd->is_string()) {
        out.line(
            reply_line(id_json, fail(std::string("invalid request: \"cmd\" must be a string"))));
        continue;
      }
      const json::Value* args = parsed->find("args");
      json::Value a = args ? *args : json::Value::object();
      dispatcher.invoke(cmd->as_string(), std::move(a),
                        [&out, id_json](Result<std::string, std::string> r) {
                          out.line(reply_line(id_json, r));
                        });
    }
    // End of input: answer everything still owed before leaving.
    dispatcher.drain();
  }
  state->reset();
  return 0;
}
