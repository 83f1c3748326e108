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

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/src/app_state.hpp"
#include "app/src/dispatcher.hpp"
#include "app/src/events.hpp"
#include "platform/json/json.hpp"
#include "platform/log/log.hpp"

namespace {

class LineWriter {
 public:
  // One line made of pieces written in turn, so a reply of tens of megabytes is never copied
  // into a second string.
  void line(std::initializer_list<std::string_view> pieces) {
    std::lock_guard lk(mu_);
    for (std::string_view p : pieces) std::fwrite(p.data(), 1, p.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  void line(std::string_view text) { line({text}); }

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

void reply_line(LineWriter& out, const std::string& id_json,
                const Result<std::string, std::string>& r) {
  const std::string head = "{\"id\":" + id_json + (r ? ",\"ok\":" : ",\"err\":");
  if (r) {
    out.line({head, *r, "}"});
  } else {
    std::string text;
    json::write_string(text, r.error());
    out.line({head, text, "}"});
  }
}

// Far above anything the interface sends (100,000 keys are about 3 MB), and low enough that a
// runaway line costs no memory worth speaking of.
constexpr size_t kMaxLine = size_t(16) << 20;

enum class LineRead { Line, TooLong, End };

// Lines of standard input, read in blocks. A line over `max` bytes is read to its end and thrown
// away as it goes, never held whole.
class LineReader {
 public:
  explicit LineReader(int fd, size_t max) : fd_(fd), max_(max) {}

  // One line without its line feed; the last line may lack one.
  LineRead next(std::string& line) {
    line.clear();
    bool any = false;
    bool too_long = false;
    for (;;) {
      if (pos_ == len_ && !fill()) {
        if (!any) return LineRead::End;
        break;
      }
      any = true;
      const char* start = buf_ + pos_;
      const char* nl = static_cast<const char*>(std::memchr(start, '\n', len_ - pos_));
      const size_t n = nl ? size_t(nl - start) : len_ - pos_;
      if (!too_long) {
        if (line.size() + n > max_) {
          too_long = true;
          std::string().swap(line);
        } else {
          line.append(start, n);
        }
      }
      pos_ += n;
      if (nl) {
        ++pos_;
        break;
      }
    }
    return too_long ? LineRead::TooLong : LineRead::Line;
  }

 private:
  bool fill() {
    for (;;) {
      const ssize_t n = ::read(fd_, buf_, sizeof buf_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      pos_ = 0;
      len_ = size_t(n);
      return true;
    }
  }
  int fd_;
  size_t max_;
  char buf_[1 << 16];
  size_t pos_ = 0;
  size_t len_ = 0;
};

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
    auto input = std::make_unique<LineReader>(STDIN_FILENO, kMaxLine);
    for (;;) {
      const LineRead got = input->next(line);
      if (got == LineRead::End) break;
      if (got == LineRead::TooLong) {
        reply_line(
            out, "null",
            fail("invalid request: line longer than " + std::to_string(kMaxLine) + " bytes"));
        continue;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      auto parsed = json::parse(line);
      if (!parsed || !parsed->is_object()) {
        reply_line(out, "null",
                   fail("invalid request: " +
                        (parsed ? std::string("expected a JSON object") : parsed.error().message)));
        continue;
      }
      const json::Value* id = parsed->find("id");
      std::string id_json = id ? json::write(*id) : "null";
      const json::Value* cmd = parsed->find("cmd");
      if (!cmd || !cmd->is_string()) {
        reply_line(out, id_json, fail(std::string("invalid request: \"cmd\" must be a string")));
        continue;
      }
      const json::Value* args = parsed->find("args");
      json::Value a = args ? *args : json::Value::object();
      dispatcher.invoke(
          cmd->as_string(), std::move(a),
          [&out, id_json](Result<std::string, std::string> r) { reply_line(out, id_json, r); });
    }
    // End of input: answer everything still owed before leaving.
    dispatcher.drain();
  }
  state->reset();
  return 0;
}
