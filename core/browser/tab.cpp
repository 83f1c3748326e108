// Tab operations: open, navigate, evaluate, wait, mouse, close.
#include <cmath>

#include "core/browser/browser.hpp"
#include "platform/log/log.hpp"
#include "platform/rt/timeouts.hpp"

namespace browser {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(100);

json::Value obj() {
  return json::Value::object();
}

// How a JSON value reads in a conversion error: its kind, and short values themselves.
std::string describe(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::Null:
      return "null";
    case json::Kind::Bool:
      return std::string("boolean `") + (v.as_bool() ? "true" : "false") + "`";
    case json::Kind::Int:
    case json::Kind::Uint:
    case json::Kind::Float:
      return "number `" + json::write(v) + "`";
    case json::Kind::String: {
      std::string s = v.as_string();
      // Cut in place: `s.substr(0, 40) + "..."` draws GCC 12's false -Warray-bounds at -O2 on
      // the temporary's move.
      if (s.size() > 40) {
        // A string of 50 bytes is shown as its first 40 and three dots, which keeps a page's long
        // text out of the error.
        s.resize(40);
        s += "...";
      }
      return "string " + json::write(json::Value(s));
    }
    case json::Kind::Array:
      return "an array";
    case json::Kind::Object:
      return "an object";
  }
  // The switch has no default label, so a compiler that warns about unhandled enumerators can
  // point out a new kind.
  return "a value";
}

// For -1 read as uint64_t this gives: invalid type: number `-1`, expected a whole number of 0 or
// more.
std::string mismatch(const json::Value& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

}  // namespace

// --- conversions ---

Result<bool, std::string> FromJs<bool>::read(const json::Value& v) {
  // No JavaScript truthiness here: 1 or "yes" is an error. wait_for therefore turns its condition
  // into a real boolean in the page.
  if (!v.is_bool()) return fail(mismatch(v, "a boolean"));
  return v.as_bool();
}

Result<std::string, std::string> FromJs<std::string>::read(const json::Value& v) {
  if (!v.is_string()) return fail(mismatch(v, "a string"));
  return v.as_string();
}

Result<std::optional<std::string>, std::string> FromJs<std::optional<std::string>>::read(
    const json::Value& v) {
  // Null becomes an absent value, which stays distinct from an empty string. An undefined result
  // does not get this far, because eval_value has already failed.
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) return fail(mismatch(v, "a string or null"));
  return std::optional<std::string>(v.as_string());
}

Result<uint64_t, std::string> FromJs<uint64_t>::read(const json::Value& v) {
  if (v.kind() == json::Kind::Uint) return v.as_uint();
  // A whole number may arrive as either integer kind, so a signed one is taken once it is known
  // not to be negative. The Float kind is refused even for a whole value.
  if (v.kind() == json::Kind::Int && v.as_int() >= 0) return v.as_uint();
  return fail(mismatch(v, "a whole number of 0 or more"));
}

Result<double, std::string> FromJs<double>::read(const json::Value& v) {
  // Integers are accepted as well; beyond 2^53 a double can no longer hold each of them exactly.
  if (!v.is_number()) return fail(mismatch(v, "a number"));
  return v.as_double();
}

Result<std::pair<double, double>, std::string> FromJs<std::pair<double, double>>::read(
    const json::Value& v) {
  // The size is tested before the items are indexed, so a shorter array ends the condition early.
  if (!v.is_array() || v.items().size() != 2 || !v.items()[0].is_number() ||
      !v.items()[1].is_number())
    return fail(mismatch(v, "an array of two numbers"));
  return std::pair<double, double>(v.items()[0].as_double(), v.items()[1].as_double());
}

Result<std::vector<std::string>, std::string> FromJs<std::vector<std::string>>::read(
    const json::Value& v) {
  if (!v.is_array()) return fail(mismatch(v, "an array of strings"));
  std::vector<std::string> out;
  out.reserve(v.items().size());
  for (const auto& item : v.items()) {
    // One wrong item fails the whole list, and the error describes that item: ["a", 1] reports the
    // number 1, not the array.
    if (!item.is_string()) return fail(mismatch(item, "a string"));
    out.push_back(item.as_string());
  }
  return out;
}

namespace detail {

Result<json::Value, CoreError> eval_value(const cdp::Page& page, std::string_view expression,
                                          std::stop_token st) {
  auto r = page.evaluate(expression, st);
  if (!r) return fail(cdp_error(r.error()));
  // Two layers are unwrapped: the outer one fails for a protocol error or a script exception, the
  // inner one is empty when the script gave no value, as with undefined.
  if (!*r) return fail(CoreError::json(InnerError("No value found")));
  return std::move(**r);
}

}  // namespace detail

// --- tabs ---

Result<Tab, CoreError> open_tab(const BrowserSession& session, std::stop_token st) {
  json::Value target = obj();
  target.add("url", "about:blank");
  target.add("newWindow", true);
  auto page = session.browser.new_page(std::move(target), st);
  if (!page) return fail(cdp_error(page.error()));

  Tab tab;
  tab.page = std::move(*page);
  json::Value focus = obj();
  focus.add("enabled", true);
  if (auto r = tab.page.call("Emulation.setFocusEmulationEnabled", std::move(focus), st); !r)
    return fail(cdp_error(r.error()));
  // The search's response capture reads the page's network events.
  if (auto r = tab.page.call("Network.enable", obj(), st); !r) return fail(cdp_error(r.error()));
  // Without blocking the tab starts with no task; with it, tasks holds exactly the one added
  // below.
  if (!session.block_resources) return tab;

  // Subscribed and running before interception starts, so no paused request is missed.
  auto paused = tab.page.subscribe({"Fetch.requestPaused"});
  if (!paused) return fail(cdp_error(paused.error()));
  // The task owns its own page handle and the subscription. It must not refer to the local tab,
  // which is moved out to the caller while the task runs.
  tab.tasks.emplace_back(
      [page = tab.page, events = std::move(*paused)](std::stop_token token) mutable {
        fail_paused_requests(std::move(page), std::move(events), token);
      });

  json::Value patterns = json::Value::array();
  // Only these three types are paused, so scripts and stylesheets load without a round trip
  // through the task.
  for (const char* type : {"Image", "Media", "Font"}) {
    json::Value p = obj();
    p.add("resourceType", type);
    patterns.push(std::move(p));
  }
  json::Value fetch = obj();
  fetch.add("patterns", std::move(patterns));
  // From here on matching requests wait in the browser until they are answered, so the task has to
  // live as long as the tab is used.
  if (auto r = tab.page.call("Fetch.enable", std::move(fetch), st); !r)
    return fail(cdp_error(r.error()));
  return tab;
}

void fail_paused_requests(cdp::Page page, cdp::Subscription events, std::stop_token st) {
  for (;;) {
    auto ev = events.next(st);
    // A stop and the end of the stream both finish the task; neither leaves anything to answer.
    if (!ev) return;
    json::Value p = obj();
    // The browser finds the paused request by this id, so it is sent back as it came.
    const json::Value* id = ev->params.find("requestId");
    p.add("requestId", id ? *id : json::Value(""));
    p.add("errorReason", "BlockedByClient");
    auto r = page.call("Fetch.failRequest", std::move(p), st);
    // A failed call is logged and the loop goes on, because leaving it would keep later requests
    // paused. Only a stop ends it here.
    if (!r) {
      if (st.stop_requested()) return;
      logging::debug(kLogTarget, "Fetch.failRequest: {}", r.error().message);
    }
  }
}

Result<void, CoreError> watch_tab(Tab& tab, std::stop_source gone) {
  // Subscribing on the caller's thread lets a failure be returned, and a crash before the task
  // first runs still waits in the stream.
  auto crashed = tab.page.subscribe({"Inspector.targetCrashed"});
  if (!crashed) return fail(cdp_error(crashed.error()));
  tab.tasks.emplace_back([events = std::move(*crashed), gone](std::stop_token st) mutable {
    // An event is a crash; the end of the stream is the target or the connection going.
    auto ev = events.next(st);
    if (!ev && ev.error() == rt::Wait::Stopped) return;  // the tab is being closed by us
    if (ev) logging::debug(kLogTarget, "tab crashed");
    // One event or the stream's end is enough: the task fires once and finishes. The captured copy
    // shares its state with the caller's source.
    gone.request_stop();
  });
  return {};
}

void close_tab(Tab tab, std::stop_token st) {
  // The tasks end before Page.close, so the one from watch_tab sees a stop and not a vanished
  // target, and does not fire gone for a tab we close ourselves.
  for (auto& t : tab.tasks) t.abort();
  tab.tasks.clear();
  if (auto r = tab.page.call("Page.close", obj(), st); !r)
    logging::debug(kLogTarget, "tab close: {}", r.error().message);
}

Result<void, CoreError> go_to(const cdp::Page& page, std::string_view url, std::stop_token st) {
  // Subscribed before navigating, so this navigation's event cannot slip past.
  auto loaded = page.subscribe({"Page.domContentEventFired"});
  if (!loaded) return fail(cdp_error(loaded.error()));
  json::Value nav = obj();
  nav.add("url", std::string(url));
  // The reply's errorText is not examined: an unreachable host still fires DOMContentLoaded
  // for its error page, and that event decides.
  if (auto r = page.call("Page.navigate", std::move(nav), st); !r)
    return fail(cdp_error(r.error()));
  auto ev = loaded->next_until(st, rt::Clock::now() + rt::timeouts().page_load);
  // A closed stream means that the page has gone, and waiting longer would bring no event.
  if (ev || ev.error() == rt::Wait::Closed) return {};
  if (ev.error() == rt::Wait::Stopped)
    return fail(cdp_error(cdp::Error{cdp::Error::Kind::Stopped, "stopped"}));
  return fail(CoreError::timeout("DOMContentLoaded for " + std::string(url)));
}

std::string current_url(const cdp::Page& page, std::stop_token st) {
  auto r = eval<std::string>(page, "location.href", st);
  // Failure and stop both give the empty text, so callers cannot tell them apart.
  return r ? std::move(*r) : std::string();
}

Result<std::string, CoreError> read_markup(const cdp::Page& page, size_t limit,
                                           std::stop_token st) {
  // The page counts in UTF-16 units; a cut between the two halves of a character would send
  // the first half alone, which arrives as U+FFFD.
  const std::string n = std::to_string(limit);
  // Take "<html>ab", a character of two halves, then "c". Limit 9 would end on the first half at
  // index 8, so the slice stops at 8; limit 10 keeps both halves. With limit 0, charCodeAt(-1) is
  // NaN, both comparisons are false and the result is empty.
  const std::string script =
      "(() => { const m = document.documentElement.outerHTML; if (m.length <= " + n +
      ") return m; const c = m.charCodeAt(" + n + " - 1); return m.slice(0, " + n +
      " - (c >= 0xD800 && c <= 0xDBFF ? 1 : 0)); })()";
  return eval<std::string>(page, script, st);
}

bool wait_for(const cdp::Page& page, std::string_view condition, std::chrono::milliseconds limit,
              std::stop_token st) {
  // The parentheses make the negations cover a whole condition such as a || b, and the double
  // negation turns an element into true. The condition must be a single expression: a trailing
  // semicolon is a syntax error, which counts as false until the limit.
  const std::string script = "!!(" + std::string(condition) + ")";
  const auto deadline = rt::Clock::now() + limit;
  for (;;) {
    auto r = eval<bool>(page, script, st);
    if (r && *r) return true;
    // Tested after the evaluation, so a limit of 0 still gives one try. With quick answers, 200 ms
    // allows tries at about 0, 100 and 200 ms. The limit does not interrupt an evaluation under
    // way.
    if (rt::Clock::now() >= deadline) return false;
    if (!rt::sleep_for(st, kPollInterval)) return false;
  }
}

Result<void, CoreError> mouse(const cdp::Page& page, std::string_view type, double x, double y,
                              double delta, std::stop_token st) {
  json::Value p = obj();
  p.add("type", std::string(type));
  p.add("x", x);
  p.add("y", y);
  // A delta of 10000 sends deltaX 0 and deltaY 10000, which scrolls down. Presses and moves pass 0
  // and carry neither field.
  if (delta != 0) {
    p.add("deltaX", 0.0);
    p.add("deltaY", delta);
  }
  if (auto r = page.call("Input.dispatchMouseEvent", std::move(p), st); !r)
    return fail(cdp_error(r.error()));
  return {};
}

}  // namespace browser
