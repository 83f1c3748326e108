/*
 * Sends commands as JSON text over a transport and matches the replies to waiting callers by id. A
 * call registers a pending entry, takes its turn to write, sends, then sleeps until the reader
 * thread fills in the result or its limit passes. The reader takes messages one by one and routes
 * them: replies to pending calls, events to matching subscriptions, unusable messages to the
 * handler's channel. m_ guards the tables both sides share, and entries leave those tables under
 * it before they are completed outside it. start must run before a call can be answered, and once
 * the stream ends new calls and subscriptions are refused.
 */
#include "platform/cdp/connection.hpp"

#include <algorithm>
#include <exception>

namespace cdp {

namespace {

Error err(Error::Kind k, std::string msg) {
  return Error{k, std::move(msg)};
}

std::string encode(uint64_t id, const std::string& session, std::string_view method,
                   const json::Value& params) {
  // For id 7, session S1, method Page.enable and null params this gives
  // {"id":7,"method":"Page.enable","sessionId":"S1","params":{}}. Method and session go through
  // the JSON writer so quotes in them are escaped.
  std::string out = "{\"id\":" + std::to_string(id) + ",\"method\":";
  json::write_string(out, method);
  if (!session.empty()) {
    out += ",\"sessionId\":";
    json::write_string(out, session);
  }
  out += ",\"params\":";
  out += params.is_null() ? std::string("{}") : json::write(params);
  out += '}';
  return out;
}

std::string string_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  // A missing member and one that is not a string both come back empty, so callers test for empty
  // alone.
  return m && m->is_string() ? m->as_string() : std::string();
}

// The browser's error object as one line: its message, and its detail when it gives one.
std::string protocol_error_text(const json::Value& e) {
  std::string text = string_member(e, "message");
  // Without a usable message the whole error object is written out, so the caller still sees
  // something. With message "Not found" and data "id 5" the result is "Not found: id 5".
  if (text.empty()) text = json::write(e);
  std::string data = string_member(e, "data");
  if (!data.empty()) text += ": " + data;
  return text;
}

// Reads exactly four hex digits starting at `at`, so "d83d" gives 0xD83D. On false, `out` may hold
// part of a number and must not be used.
bool hex4(std::string_view s, size_t at, unsigned& out) {
  if (at + 4 > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + 4; ++i) {
    char c = s[i];
    out <<= 4;
    if (c >= '0' && c <= '9')
      out |= unsigned(c - '0');
    else if (c >= 'a' && c <= 'f')
      out |= unsigned(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      out |= unsigned(c - 'A' + 10);
    else
      return false;
  }
  return true;
}

// The browser writes a lone UTF-16 surrogate of a page's text (a cut emoji, say) as a "\ud800"
// escape, which strict JSON readers refuse; the whole message would be lost and its caller left
// waiting. Each lone surrogate becomes U+FFFD, as a browser shows it.
std::string repair_lone_surrogates(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    if (in[i] != '\\' || i + 1 >= in.size()) {
      out.push_back(in[i++]);
      continue;
    }
    unsigned u = 0;
    if (in[i + 1] != 'u' || !hex4(in, i + 2, u)) {
      out.append(in.substr(i, 2));  // any other escape, kept whole so "\\u" is not misread
      i += 2;
      continue;
    }
    unsigned low = 0;
    if (u >= 0xD800 && u <= 0xDBFF && i + 12 <= in.size() && in[i + 6] == '\\' &&
        in[i + 7] == 'u' && hex4(in, i + 8, low) && low >= 0xDC00 && low <= 0xDFFF) {
      out.append(in.substr(i, 12));
      i += 12;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out += "\\ufffd";
      i += 6;
    } else {
      out.append(in.substr(i, 6));
      i += 6;
    }
  }
  return out;
}

// The id of a reply the reader cannot read, when its text starts as the browser writes replies.
std::optional<uint64_t> leading_id(std::string_view m) {
  // The match is exact, without spaces: {"id":42,"resu gives 42 even though the text is cut off,
  // while {"id": 42 gives nothing.
  constexpr std::string_view prefix = "{\"id\":";
  if (m.substr(0, prefix.size()) != prefix) return std::nullopt;
  uint64_t id = 0;
  size_t i = prefix.size();
  if (i >= m.size() || m[i] < '0' || m[i] > '9') return std::nullopt;
  for (; i < m.size() && m[i] >= '0' && m[i] <= '9'; ++i) id = id * 10 + uint64_t(m[i] - '0');
  return id;
}

}  // namespace

Connection::Connection(std::unique_ptr<Transport> t, std::chrono::milliseconds command_timeout)
    : transport_(std::move(t)), command_timeout_(command_timeout) {}

Connection::~Connection() {
  // The reader leaves its loop when receive reports an error or the end, so the transport is shut
  // down before the join, which would otherwise wait on an open connection. The join comes before
  // the members the reader uses are destroyed.
  transport_->shutdown();
  if (reader_.joinable()) reader_.join();
}

void Connection::start() {
  reader_ = std::thread([this] {
    // Whatever goes wrong in here (memory for a huge message, say) ends this connection, never
    // the process: every pending call fails and the handler hears why.
    try {
      reader_loop();
    } catch (const std::exception& e) {
      finish_after_throw(e.what());
    } catch (...) {
      finish_after_throw("unknown error");
    }
  });
}

void Connection::finish_after_throw(const char* what) {
  // Comes first because building the error text below allocates and may throw again; by then the
  // transport has already been told to stop.
  transport_->shutdown();
  try {
    finish(err(Error::Kind::Connection, std::string("reading from the browser failed: ") + what));
  } catch (...) {
    // Not even the failure could be recorded; the calls still end at their time limits.
  }
}

bool Connection::closed() const {
  std::lock_guard lk(m_);
  return closed_;
}

void Connection::shutdown() {
  // Touches no tables itself: the reader sees the stream end and runs finish, which fails the
  // pending calls. closed() therefore turns true a little later than this returns.
  transport_->shutdown();
}

void Connection::complete(Pending& p, Res<json::Value> r) {
  {
    std::lock_guard lk(p.m);
    // The first result wins. A later one is dropped, so a result the caller may be moving out is
    // not overwritten.
    if (p.result) return;
    p.result = std::move(r);
  }
  p.cv.notify_all();
}

Res<json::Value> Connection::call(const std::string& session, std::string_view method,
                                  json::Value params, std::stop_token st,
                                  std::optional<rt::Clock::time_point> deadline, bool* written) {
  // One limit covers the wait for a turn, the write and the wait for the reply together. With a 30
  // s command timeout and a deadline 5 s away, the three share 5 s.
  auto limit = rt::Clock::now() + command_timeout_;
  if (deadline && *deadline < limit) limit = *deadline;
  const uint64_t id = next_id_.fetch_add(1);
  auto p = std::make_shared<Pending>();
  p->session = session;
  {
    // The checks and the insertion share one lock with finish and drop_session, so a call is
    // either refused here or found and failed by them; it cannot slip in between and wait for
    // nothing.
    std::lock_guard lk(m_);
    if (closed_) return fail(err(Error::Kind::Connection, closed_reason_));
    if (!session.empty() && gone_sessions_.count(session))
      return fail(err(Error::Kind::Connection, "target closed"));
    // Registered before sending, because the reply can reach the reader thread before send
    // returns.
    pending_.emplace(id, p);
  }
  // Takes the entry out when the caller gives up, so a late reply finds no match in route and is
  // dropped.
  auto forget = [&] {
    std::lock_guard lk(m_);
    pending_.erase(id);
  };
  {
    {
      std::unique_lock wl(write_m_);
      if (!write_cv_.wait_until(wl, st, limit, [&] { return !writing_; })) {
        // Released before forget takes m_, so the two locks are not held together.
        wl.unlock();
        forget();
        if (st.stop_requested()) return fail(err(Error::Kind::Stopped, "stopped"));
        return fail(err(Error::Kind::Timeout, "the browser does not read its commands"));
      }
      writing_ = true;
    }
    auto sent = transport_->send(encode(id, session, method, params), st, limit);
    {
      // Cleared under write_m_ so that a writer about to sleep cannot miss the change. This
      // happens after a failed send too, or the writers queued behind would wait out their limits.
      std::lock_guard wl(write_m_);
      writing_ = false;
    }
    write_cv_.notify_all();
    if (!sent) {
      forget();
      // A message cut off half-way leaves the stream unreadable for the browser; only a
      // clean refusal before the first byte keeps the connection usable, and the transport
      // tells the two apart by shutting itself down.
      return fail(sent.error());
    }
    // Set before the wait for the reply, so a caller whose call then times out can tell that the
    // browser may still carry out the command.
    if (written) *written = true;
  }
  std::unique_lock lk(p->m);
  // The result is tested once more when the time runs out or a stop is asked for, so a reply that
  // arrives at the last moment is still returned.
  bool done = p->cv.wait_until(lk, st, limit, [&] { return p->result.has_value(); });
  if (!done) {
    // complete locks p->m and forget locks m_; letting go of the first here keeps them from
    // nesting.
    lk.unlock();
    forget();
    if (st.stop_requested()) return fail(err(Error::Kind::Stopped, "stopped"));
    return fail(err(Error::Kind::Timeout, "no answer to " + std::string(method) + " in time"));
  }
  return std::move(*p->result);
}

Res<Subscription> Connection::subscribe(std::string session, std::vector<std::string> methods) {
  auto s = std::make_shared<SubState>();
  s->session = std::move(session);
  s->methods = std::move(methods);
  // Same rule as in call: checked and added under one lock, so no subscription joins after finish
  // or drop_session has gone through the list and stays open forever.
  std::lock_guard lk(m_);
  if (closed_) return fail(err(Error::Kind::Connection, closed_reason_));
  if (!s->session.empty() && gone_sessions_.count(s->session))
    return fail(err(Error::Kind::Connection, "target closed"));
  subs_.push_back(s);
  // The subscription holds the connection weakly, so an open subscription does not keep the
  // connection alive.
  return Subscription(weak_from_this(), s);
}

void Connection::unsubscribe(const SubState* s) {
  std::lock_guard lk(m_);
  // Matched by address, since two subscriptions may have the same session and methods. Finds
  // nothing, harmlessly, when drop_session or finish has already removed it.
  std::erase_if(subs_, [&](const auto& x) { return x.get() == s; });
}

void Connection::reader_loop() {
  for (;;) {
    auto r = transport_->receive();
    if (!r) {
      finish(r.error());
      return;
    }
    // An empty optional is an orderly end, so finish gets no error and the handler's channel just
    // closes.
    if (!*r) {
      finish(std::nullopt);
      return;
    }
    route(**r);
  }
}

void Connection::route(const std::string& message) {
  auto doc = json::parse(message);
  if (!doc && message.find("\\u") != std::string::npos)
    doc = json::parse(repair_lone_surrogates(message));
  if (!doc || !doc->is_object()) {
    Error e =
        err(Error::Kind::Malformed, "unreadable message from the browser: " +
                                        (doc ? std::string("not an object") : doc.error().message));
    // A reply we cannot read still ends its call, rather than leaving it to time out.
    if (auto id = leading_id(message)) {
      std::shared_ptr<Pending> p;
      {
        std::lock_guard lk(m_);
        if (auto it = pending_.find(*id); it != pending_.end()) {
          p = std::move(it->second);
          pending_.erase(it);
        }
      }
      if (p) {
        complete(*p, fail(e));
        return;
      }
    }
    // Reached when no id can be read or no call waits for it; the handler is then the one place
    // left to report the error.
    handler_items_->push(std::move(e));
    return;
  }
  const json::Value& v = *doc;
  if (const json::Value* idv = v.find("id"); idv && idv->is_number()) {
    // Ids are handed out from 1, so a negative or fractional id stays 0 here, matches no pending
    // call and the message is dropped.
    uint64_t id = 0;
    if (idv->kind() == json::Kind::Uint || (idv->kind() == json::Kind::Int && idv->as_int() >= 0))
      id = idv->as_uint();
    std::shared_ptr<Pending> p;
    {
      std::lock_guard lk(m_);
      auto it = pending_.find(id);
      if (it == pending_.end()) return;  // its caller gave up waiting
      p = std::move(it->second);
      pending_.erase(it);
    }
    // An error takes precedence over a result. A reply with neither counts as success and yields
    // an empty object.
    if (const json::Value* e = v.find("error"))
      complete(*p, fail(err(Error::Kind::Protocol, protocol_error_text(*e))));
    else if (const json::Value* res = v.find("result"))
      complete(*p, *res);
    else
      complete(*p, json::Value::object());
    return;
  }
  const json::Value* mv = v.find("method");
  if (!mv || !mv->is_string()) {
    handler_items_->push(
        err(Error::Kind::Malformed, "message from the browser without id or method"));
    return;
  }
  Event ev;
  ev.method = mv->as_string();
  ev.session_id = string_member(v, "sessionId");
  if (const json::Value* pv = v.find("params")) ev.params = *pv;
  {
    // Session and method must both match exactly; an event without a session goes to subscriptions
    // made with an empty one. Each match gets its own copy, queued before drop_session below can
    // close the channel.
    std::lock_guard lk(m_);
    for (const auto& s : subs_) {
      if (s->session != ev.session_id) continue;
      if (std::find(s->methods.begin(), s->methods.end(), ev.method) == s->methods.end()) continue;
      s->events.push(ev);
    }
  }
  // A page's session goes away with its target: its subscriptions end and its calls fail.
  if (ev.method == "Target.detachedFromTarget") {
    // Here the session that ended is named in the params, while Inspector.detached names it as the
    // session the event came in on.
    std::string gone = string_member(ev.params, "sessionId");
    if (!gone.empty()) drop_session(gone);
  } else if (ev.method == "Inspector.detached" && !ev.session_id.empty()) {
    drop_session(ev.session_id);
  }
}

void Connection::drop_session(const std::string& session) {
  std::vector<std::shared_ptr<Pending>> failed;
  {
    std::lock_guard lk(m_);
    // Remembered so that later calls and subscriptions for this session are refused at once
    // instead of waiting for an answer.
    gone_sessions_.insert(session);
    for (auto it = subs_.begin(); it != subs_.end();) {
      if ((*it)->session == session) {
        (*it)->events.close();
        it = subs_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second->session == session) {
        failed.push_back(std::move(it->second));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // The entries were moved out under m_, so waiters are woken without holding it.
  for (auto& p : failed) complete(*p, fail(err(Error::Kind::Connection, "target closed")));
}

void Connection::finish(std::optional<Error> why) {
  std::unordered_map<uint64_t, std::shared_ptr<Pending>> failed;
  std::vector<std::shared_ptr<SubState>> ended;
  std::string reason =
      why ? "browser connection closed: " + why->message : std::string("browser connection closed");
  {
    // Setting closed_ and emptying both tables in one step means nothing can be added afterwards
    // that no one would end.
    std::lock_guard lk(m_);
    closed_ = true;
    closed_reason_ = reason;
    failed.swap(pending_);
    ended.swap(subs_);
  }
  for (auto& [id, p] : failed) complete(*p, fail(err(Error::Kind::Connection, reason)));
  for (auto& s : ended) s->events.close();
  // The error is pushed before the close, so the handler has it queued ahead of the end.
  if (why) handler_items_->push(*why);
  handler_items_->close();
}

// --- Subscription and Handler ---

Subscription& Subscription::operator=(Subscription&& o) noexcept {
  // Without this test a self-move would release the very subscription it is meant to keep.
  if (this != &o) {
    release();
    conn_ = std::move(o.conn_);
    state_ = std::move(o.state_);
  }
  return *this;
}

Subscription::~Subscription() {
  release();
}

void Subscription::release() {
  // A moved-from or already released subscription has no state, so releasing twice does nothing.
  if (!state_) return;
  // The lock fails when the connection is already gone, and then there is no list left to leave.
  if (auto c = conn_.lock()) c->unsubscribe(state_.get());
  state_.reset();
}

tl::expected<Event, rt::Wait> Subscription::next(std::stop_token st) {
  // A released or moved-from subscription reports Closed rather than reaching through a null
  // pointer, so a loop that runs until Closed ends.
  if (!state_) return tl::unexpected(rt::Wait::Closed);
  return state_->events.pop(st);
}

tl::expected<Event, rt::Wait> Subscription::next_until(std::stop_token st,
                                                       rt::Clock::time_point deadline) {
  if (!state_) return tl::unexpected(rt::Wait::Closed);
  return state_->events.pop_until(st, deadline);
}

tl::expected<Event, rt::Wait> Subscription::try_next() {
  if (!state_) return tl::unexpected(rt::Wait::Closed);
  return state_->events.try_pop();
}

tl::expected<Error, rt::Wait> Handler::next(std::stop_token st) {
  // A handler without a channel answers Closed in the same way.
  if (!ch_) return tl::unexpected(rt::Wait::Closed);
  return ch_->pop(st);
}

}  // namespace cdp
