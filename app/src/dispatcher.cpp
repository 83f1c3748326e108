#include "app/src/dispatcher.hpp"

#include <atomic>
#include <exception>
#include <vector>

#include "app/src/app_state.hpp"
#include "app/src/commands.hpp"
#include "app/src/events.hpp"

namespace lib {

namespace detail {
Result<std::string, std::string> run_body(const Command& cmd, AppState* state, EventSink& events,
                                          const Call& call);
}

namespace {

// Replies through `reply` exactly once, whatever the body does: a thrown exception is answered
// with its text, so no call stays unanswered.
void execute(const detail::Command& cmd, AppState* state, EventSink& events,
             const std::string& name, const json::Value& args, bool bytes, const Reply& reply) {
  Result<std::string, std::string> out = fail(std::string("unknown error"));
  try {
    detail::Call call{name, args, bytes};
    out = detail::run_body(cmd, state, events, call);
  } catch (const std::exception& e) {
    out = fail(std::string(e.what()));
  } catch (...) {
    out = fail(std::string("unknown error"));
  }
  try {
    reply(std::move(out));
  } catch (...) {
    // A host that cannot deliver the reply has nobody left to tell.
  }
}

}  // namespace

struct Dispatcher::Impl {
  std::shared_ptr<AppState> state;
  EventSink& events;

  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> serial;
  size_t owed = 0;  // invokes not yet answered
  bool closing = false;
  struct AsyncThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<AsyncThread> async_threads;
  std::thread serial_thread;

  Impl(std::shared_ptr<AppState> s, EventSink& e) : state(std::move(s)), events(e) {
    serial_thread = std::thread([this] { serial_loop(); });
  }

  void serial_loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return closing || !serial.empty(); });
        if (serial.empty()) return;
        job = std::move(serial.front());
        serial.pop_front();
      }
      job();
    }
  }

  void answered() {
    std::lock_guard lk(mu);
    --owed;
    cv.notify_all();
  }

  void submit(std::string command, json::Value args, bool bytes, Reply reply) {
    const detail::Command* cmd = detail::find_command(command);
    if (!cmd) {
      reply(fail("Command " + command + " not found"));
      return;
    }
    {
      std::lock_guard lk(mu);
      ++owed;
    }
    // Kept apart from the task: when the task cannot be handed to a thread, this copy still
    // answers the call, which is owed already.
    Reply fallback = reply;
    auto task = [this, cmd, command, args = std::move(args), bytes, reply = std::move(reply)]() {
      execute(*cmd, state.get(), events, command, args, bytes, reply);
      answered();
    };
    std::string why;
    {
      std::lock_guard lk(mu);
      try {
        if (cmd->async) {
          // Finished threads are joined here so a long session does not pile them up.
          std::erase_if(async_threads, [](AsyncThread& t) {
            if (!t.done->load()) return false;
            t.thread.join();
            return true;
          });
          // Room first: a thread that started must never be dropped unjoined.
          async_threads.reserve(async_threads.size() + 1);
          auto done = std::make_shared<std::atomic<bool>>(false);
          std::thread t([task = std::move(task), done]() mutable {
            task();
            done->store(true);
          });
          async_threads.push_back({std::move(t), done});
        } else {
          serial.push_back(std::move(task));
          cv.notify_all();
        }
        return;
      } catch (const std::exception& e) {
        why = e.what();
      }
    }
    try {
      fallback(fail("could not start " + command + ": " + why));
    } catch (...) {
    }
    answered();
  }

  void drain() {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return owed == 0; });
  }

  ~Impl() {
    drain();
    {
      std::lock_guard lk(mu);
      closing = true;
      cv.notify_all();
    }
    serial_thread.join();
    for (auto& t : async_threads) t.thread.join();
  }
};

Dispatcher::Dispatcher(std::shared_ptr<AppState> state, EventSink& events)
    : impl_(std::make_unique<Impl>(std::move(state), events)) {}

Dispatcher::~Dispatcher() = default;

void Dispatcher::invoke(std::string command, json::Value args, Reply reply) {
  impl_->submit(std::move(command), std::move(args), false, std::move(reply));
}

void Dispatcher::invoke_bytes(std::string command, RawBytes, Reply reply) {
  impl_->submit(std::move(command), json::Value(), true, std::move(reply));
}

void Dispatcher::drain() {
  impl_->drain();
}

bool is_command(std::string_view name) {
  return detail::find_command(name) != nullptr;
}

bool is_async_command(std::string_view name) {
  auto* c = detail::find_command(name);
  return c && c->async;
}

}  // namespace lib
