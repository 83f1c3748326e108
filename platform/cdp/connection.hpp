#pragma once
// The protocol connection behind Browser and Page: id allocation, the reader thread, routing.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/cdp/cdp.hpp"

namespace cdp {

struct SubState {
  std::string session;
  std::vector<std::string> methods;
  rt::Channel<Event> events;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::unique_ptr<Transport> t, std::chrono::milliseconds command_timeout);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Starts the reader thread; call once, right after construction.
  void start();

  // `deadline` shortens the per-command limit when it comes earlier; `written`, when given, is
  // set once the whole command has gone to the browser.
  Res<json::Value> call(const std::string& session, std::string_view method, json::Value params,
                        std::stop_token st,
                        std::optional<rt::Clock::time_point> deadline = std::nullopt,
                        bool* written = nullptr);
  Res<Subscription> subscribe(std::string session, std::vector<std::string> methods);
  void unsubscribe(const SubState* s);
  Handler handler() const { return Handler(handler_items_); }
  bool closed() const;
  // Ends the connection from our side: pending calls fail and subscriptions end.
  void shutdown();

 private:
  struct Pending {
    std::string session;
    std::mutex m;
    std::condition_variable_any cv;
    std::optional<Res<json::Value>> result;
  };
  static void complete(Pending& p, Res<json::Value> r);
  void reader_loop();
  void route(const std::string& message);
  void drop_session(const std::string& session);
  void finish(std::optional<Error> why);
  void finish_after_throw(const char* what);

  std::unique_ptr<Transport> transport_;
  std::chrono::milliseconds command_timeout_;
  std::atomic<uint64_t> next_id_{1};

  mutable std::mutex m_;  // guards everything below
  std::unordered_map<uint64_t, std::shared_ptr<Pending>> pending_;
  std::vector<std::shared_ptr<SubState>> subs_;
  std::set<std::string> gone_sessions_;
  bool closed_ = false;
  std::string closed_reason_;

  // One message is written at a time. A writer that waits for its turn behind a browser that
  // does not read must still see its stop request and its deadline, so the turn is a flag under
  // a condition variable rather than a plain mutex held across the write.
  std::mutex write_m_;
  std::condition_variable_any write_cv_;
  bool writing_ = false;
  std::shared_ptr<rt::Channel<Error>> handler_items_ = std::make_shared<rt::Channel<Error>>();
  std::thread reader_;
};

}  // namespace cdp
