#pragma once
// The command dispatcher: the only road from the interface (window or headless host) to the
// command bodies. It never touches GTK.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/json/json.hpp"
#include "platform/rt/result.hpp"

namespace lib {

class AppState;
class EventSink;

// Called exactly once per invoke, from any thread: the reply value as compact JSON text, or the
// error text.
using Reply = std::function<void(Result<std::string, std::string>)>;

// Arguments as the bridge delivered them: a JSON value, or raw bytes (which no command accepts).
struct RawBytes {};

class Dispatcher {
 public:
  // `state` may be null: then every command but `template_variables` answers the
  // "state not managed" text. `events` must outlive the dispatcher.
  Dispatcher(std::shared_ptr<AppState> state, EventSink& events);
  ~Dispatcher();  // finishes the queued synchronous commands, then waits for async ones
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Synchronous commands run in arrival order on one serial command thread; asynchronous ones
  // each on a thread of their own. An unknown name is answered
  // "Command <name> not found". Every exception inside a body is answered with its text.
  void invoke(std::string command, json::Value args, Reply reply);
  // The same with a bytes payload: every argument of a command that takes any fails.
  void invoke_bytes(std::string command, RawBytes, Reply reply);

  // Blocks until every invoke made so far has been answered.
  void drain();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Whether `name` is one of the commands, and whether it runs asynchronously.
bool is_command(std::string_view name);
bool is_async_command(std::string_view name);

}  // namespace lib
