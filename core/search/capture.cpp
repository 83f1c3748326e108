#include "core/search/capture.hpp"

#include <exception>
#include <unordered_map>

#include "platform/log/log.hpp"

namespace search {

std::optional<ResponseKind> response_kind(std::string_view url) {
  if (url.find("tbm=map") != std::string_view::npos) return ResponseKind::Search;
  if (url.find("/maps/preview/place") != std::string_view::npos) return ResponseKind::Place;
  return std::nullopt;
}

std::optional<std::string> decode_base64(std::string_view s) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (s.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(s.size() / 4 * 3);
  for (size_t i = 0; i < s.size(); i += 4) {
    bool last = i + 4 == s.size();
    int pad = 0;
    if (last && s[i + 3] == '=') pad = s[i + 2] == '=' ? 2 : 1;
    int v[4];
    for (int k = 0; k < 4 - pad; ++k) {
      v[k] = val(s[i + k]);
      if (v[k] < 0) return std::nullopt;
    }
    uint32_t n = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12;
    if (pad < 2) n |= uint32_t(v[2]) << 6;
    if (pad < 1) n |= uint32_t(v[3]);
    // Bits beyond the last byte must be zero in canonical base64.
    if ((pad == 2 && (n & 0xFFFF)) || (pad == 1 && (n & 0xFF))) return std::nullopt;
    out += char(n >> 16);
    if (pad < 2) out += char((n >> 8) & 0xFF);
    if (pad < 1) out += char(n & 0xFF);
  }
  return out;
}

std::string to_valid_utf8(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    unsigned char c = b(i);
    if (c < 0x80) {
      out += char(c);
      ++i;
      continue;
    }
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // The longest valid prefix of the sequence counts as one bad sequence (one U+FFFD).
    size_t k = 1;
    for (; k < len && i + k < s.size(); ++k) {
      unsigned char cc = b(i + k);
      unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (cc < l || cc > h) break;
    }
    if (k == len) {
      out.append(s.substr(i, len));
    } else {
      out += kReplacement;
    }
    i += k;
  }
  return out;
}

namespace {
void listen(cdp::Page& page, SearchState& state, cdp::Subscription& events, std::stop_token st,
            std::stop_token finish);
}

void listen_responses(cdp::Page page, std::shared_ptr<SearchState> state, cdp::Subscription events,
                      std::stop_token st, std::stop_token finish) {
  try {
    listen(page, *state, events, st, finish);
  } catch (const std::exception& e) {
    // The task runs on its own thread; ending it loses the tab's later responses, not the run.
    logging::error("tarnwick_core::search", "response capture ended: {}", e.what());
  }
  state->capture_ended();
}

namespace {
void listen(cdp::Page& page, SearchState& state, cdp::Subscription& events, std::stop_token st,
            std::stop_token finish) {
  // The wait for the next event ends on either request; the subscription still hands out the
  // events already queued first, so a finishing capture takes those in (fetching their bodies with
  // `st`, which only the tab's close fires) and ends once none is left.
  std::stop_source wake;
  auto wake_up = [&wake] { wake.request_stop(); };
  std::stop_callback on_stop(st, wake_up);
  std::stop_callback on_finish(finish, wake_up);
  std::unordered_map<std::string, ResponseKind> pending;
  while (!st.stop_requested()) {
    auto ev = events.next(wake.get_token());
    if (!ev) return;  // the tab or the browser went away, we were stopped, or nothing is left
    const json::Value& p = ev->params;
    const json::Value* id = p.find("requestId");
    if (!id || !id->is_string()) continue;
    if (ev->method == RESPONSE_RECEIVED) {
      const json::Value* resp = p.find("response");
      const json::Value* url = resp ? resp->find("url") : nullptr;
      if (!url || !url->is_string()) continue;
      if (auto kind = response_kind(url->as_string())) pending[id->as_string()] = *kind;
    } else if (ev->method == LOADING_FINISHED) {
      auto it = pending.find(id->as_string());
      if (it == pending.end()) continue;
      ResponseKind kind = it->second;
      pending.erase(it);
      json::Value params = json::Value::object();
      params.add("requestId", id->as_string());
      auto r = page.call("Network.getResponseBody", std::move(params), st);
      if (!r) {
        if (st.stop_requested()) return;
        logging::debug("tarnwick_core::search", "getResponseBody failed: {}", r.error().text());
        continue;
      }
      const json::Value* body = r->find("body");
      const json::Value* b64 = r->find("base64Encoded");
      std::string text = body && body->is_string() ? body->as_string() : std::string();
      if (b64 && b64->is_bool() && b64->as_bool()) {
        auto bytes = decode_base64(text);
        text = bytes ? to_valid_utf8(*bytes) : std::string();
      }
      if (st.stop_requested()) return;  // the tab closed: take nothing more in
      state.ingest(kind, text);
    }
  }
}

}  // namespace

}  // namespace search
