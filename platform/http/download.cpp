// Downloads from fixed HTTPS addresses: one easy handle per hop, redirects followed here so each
// hop's scheme (and, in test builds, its host) is checked before connecting.
#include <curl/curl.h>

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/http/http.hpp"
#include "platform/url/url.hpp"

namespace http {

// Fetches bodies over HTTPS and streams them to the caller's handlers under a size cap, a stall
// limit, an optional overall deadline and a stop token. download loops over hops: each gets a new
// easy handle and a Transfer, perform drives the handle, and libcurl calls on_header and on_body,
// which leave their verdict in the Transfer. download reads those flags before the libcurl code,
// because several different reasons arrive as the same write error. get_document and write_to
// build on this with on_data handlers that fill a string or a file descriptor.
struct DownloadAccess {
  static Error stopped(std::string text) {
    Error e(Failure::Other, std::move(text));
    e.stopped_ = true;
    return e;
  }
  static Error too_large(uint64_t cap) {
    Error e(Failure::Other, "the response is larger than " + std::to_string(cap) + " bytes");
    e.too_large_ = true;
    return e;
  }
};

namespace {

// The first download initialises libcurl; threads that arrive meanwhile wait in call_once until
// that is done.
void init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct EasyDel {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

#ifdef CV_HTTP_TEST_HOOKS
// An empty variable counts as unset.
const char* hook(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}
// The CV_TEST_HTTP_CONNECT_TO entries.
std::vector<std::string> connect_to_entries() {
  std::vector<std::string> out;
  const char* v = hook("CV_TEST_HTTP_CONNECT_TO");
  if (!v) return out;
  std::string s(v);
  size_t i = 0;
  // Empty entries are dropped, so "a,,b" gives "a" and "b". The last entry has no comma: j becomes
  // s.size(), i then s.size() + 1, and the loop ends.
  while (i <= s.size()) {
    size_t j = s.find(',', i);
    if (j == std::string::npos) j = s.size();
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}
#endif

// State of one hop, reached by the libcurl callbacks through their user pointer. options and
// handlers are borrowed from download's caller; a new hop starts with a new Transfer, so no flag
// carries over from a redirect.
struct Transfer {
  CURL* easy = nullptr;
  const DownloadOptions* options = nullptr;
  const DownloadHandlers* handlers = nullptr;
  std::stop_token st;
  bool final = false;  // the headers of a response whose body is ours are in
  bool skip_body = false;
  bool too_large = false;
  bool handler_refused = false;
  long status = 0;
  bool has_location = false;
  // Empty when the response states no length, as with a chunked body.
  std::optional<uint64_t> length;
  uint64_t received = 0;
  char errbuf[CURL_ERROR_SIZE] = {0};
};

// Gets one header line per call and decides at the blank line what happens to the body: skip it,
// refuse it, or announce it through on_start. Returning anything but len makes libcurl fail the
// transfer with CURLE_WRITE_ERROR.
size_t on_header(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  size_t len = size * n;
  std::string_view line(data, len);
  // Without this reset, a Location sent with an interim response would be counted for the response
  // after it.
  if (line.starts_with("HTTP/")) t->has_location = false;  // a new response
  // "location:" is nine characters and the line still has its line ending, so a shorter line
  // cannot match. Header names are compared without regard to case.
  if (line.size() > 9 && (line[0] == 'L' || line[0] == 'l')) {
    std::string name(line.substr(0, 9));
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (name == "location:") t->has_location = true;
  }
  if (line != "\r\n" && line != "\n") return len;
  // The blank line: this response's headers are complete.
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return len;  // an interim response; the real one follows
  t->status = status;
  // A 3xx without a Location leads nowhere, so it falls through and its body is delivered like
  // that of a 200.
  if ((status >= 300 && status < 400 && t->has_location) || status >= 400) {
    t->skip_body = true;  // a redirect's or an error's body is never read
    return len;
  }
  curl_off_t cl = -1;
  curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl);
  // libcurl reports -1 for an unknown length, which leaves length empty; the cap is then enforced
  // by on_body alone.
  if (cl >= 0) t->length = uint64_t(cl);
  if (t->length && *t->length > t->options->max_bytes) {
    t->too_large = true;
    return 0;  // nothing of the body is handed over
  }
  t->final = true;
  if (t->handlers->on_start) t->handlers->on_start(t->length);
  return len;
}

size_t on_body(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  size_t len = size * n;
  if (t->skip_body || !t->final) return len;
  // received never exceeds max_bytes, so the subtraction cannot wrap, whereas received + len
  // might. With a cap of 100000 and 98000 received, a chunk of 16384 is above the 2000 left and is
  // refused whole: handlers never see more than the cap.
  if (len > t->options->max_bytes - t->received) {
    t->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->received += len;
  if (t->handlers->on_data && !t->handlers->on_data(std::string_view(data, len))) {
    t->handler_refused = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return len;
}

// A nonzero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK, the same code
// perform uses for a stop, so download needs one check for both.
int on_progress(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(p);
  return t->st.stop_requested() ? 1 : 0;
}

Error transport_error(const std::string& url, CURLcode c, const char* errbuf) {
  Failure f = c == CURLE_OPERATION_TIMEDOUT     ? Failure::Timeout
              : c == CURLE_COULDNT_RESOLVE_HOST ? Failure::Resolve
              : (c == CURLE_PEER_FAILED_VERIFICATION || c == CURLE_SSL_CONNECT_ERROR)
                  ? Failure::Tls
                  : Failure::Other;
  // The error buffer has the details of this transfer, such as the bytes still missing; the
  // general text for the code is used only when the buffer is empty.
  std::string detail = errbuf && *errbuf ? std::string(errbuf) : curl_easy_strerror(c);
  return Error(f, "request to " + url + " failed", {Cause{f, std::move(detail)}});
}

Error refused(const std::string& url, std::string why) {
  return Error(Failure::Other, "request to " + url + " refused",
               {Cause{Failure::Other, std::move(why)}});
}

struct MultiDel {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// Runs the transfer, waking at once when a stop is asked for.
CURLcode perform(CURL* e, std::stop_token st) {
  std::unique_ptr<CURLM, MultiDel> multi(curl_multi_init());
  if (!multi) return CURLE_OUT_OF_MEMORY;
  curl_multi_add_handle(multi.get(), e);
  // Declared after multi, so it is destroyed first, and its destructor waits for a callback
  // running on another thread. The wakeup therefore cannot touch a multi handle that is already
  // cleaned up.
  std::stop_callback wake(st, [&] { curl_multi_wakeup(multi.get()); });
  CURLcode result = CURLE_OK;
  for (;;) {
    if (st.stop_requested()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    bool done = false;
    int queued = 0;
    // The queue is read until empty. Only one handle was added, so a DONE message is this
    // transfer's result.
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        result = msg->data.result;
        done = true;
      }
    }
    if (done) break;
    // Sleeps until there is socket activity, a wakeup or a libcurl timer, at most one second. A
    // wakeup sent just before the call is not lost: it makes this poll return at once.
    curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
  }
  // The easy handle belongs to the caller, so it is detached before the multi handle is destroyed
  // on return.
  curl_multi_remove_handle(multi.get(), e);
  return result;
}

}  // namespace

bool test_hooks_built() {
#ifdef CV_HTTP_TEST_HOOKS
  return true;
#else
  return false;
#endif
}

// Each pass of the loop is one request. A redirect sets target and goes round again, so the
// address checks at the top apply to the first address and to each later one. Handlers may already
// have been given part of a body when an error is returned.
Result<Downloaded, Error> download(const std::string& start_url, const DownloadOptions& o,
                                   const DownloadHandlers& handlers, std::stop_token st) {
  init_once();
  using Clock = std::chrono::steady_clock;
  const auto begun = Clock::now();
  std::string target = start_url;
  for (unsigned redirects = 0;; ++redirects) {
    auto parsed = url::parse(target);
    if (!parsed) return fail(refused(target, "not a valid address"));
    if (parsed->scheme() != "https")
      return fail(refused(target, "only https addresses are fetched"));
    // libcurl does not copy this list. It is declared before the easy handle and so is freed after
    // it.
    std::unique_ptr<curl_slist, SlistDeleter> connect_to;
#ifdef CV_HTTP_TEST_HOOKS
    auto entries = connect_to_entries();
    if (!entries.empty()) {
      // While the hook is on, nothing may reach a host it does not map.
      std::string key = parsed->host() + ":" + std::to_string(parsed->port().value_or(443)) + ":";
      // The key ends in a colon, as in "storage.googleapis.com:443:", so an entry for port 4430
      // cannot match port 443.
      bool mapped = false;
      for (const auto& e : entries) {
        if (e.rfind(key, 0) == 0) mapped = true;
        connect_to.reset(curl_slist_append(connect_to.release(), e.c_str()));
      }
      if (!mapped)
        return fail(refused(target, parsed->host() + " is not mapped by CV_TEST_HTTP_CONNECT_TO"));
    }
#endif
    std::unique_ptr<CURL, EasyDel> easy(curl_easy_init());
    if (!easy) return fail(Error(Failure::Other, "cannot create an HTTP request"));
    CURL* e = easy.get();
    Transfer t;
    t.easy = e;
    t.options = &o;
    t.handlers = &handlers;
    t.st = st;
    curl_easy_setopt(e, CURLOPT_URL, target.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, o.user_agent.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    // Redirects are left to this loop; otherwise libcurl would connect to the next host before its
    // address had been checked here.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(o.connect_timeout.count()));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, o.stall_bytes);
    // libcurl takes whole seconds and treats 0 as no limit. A window of 500 ms would be cut to 0
    // and switch the stall check off, so the least value is 1.
    curl_easy_setopt(
        e, CURLOPT_LOW_SPEED_TIME,
        long(std::max<int64_t>(
            1, std::chrono::duration_cast<std::chrono::seconds>(o.stall_window).count())));
    if (o.deadline) {
      // The deadline covers all hops together: with 10 s allowed and 3 s used by earlier
      // redirects, this hop gets 7000 ms. Nothing at or below zero may be passed on, since libcurl
      // reads a timeout of 0 as none.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*o.deadline -
                                                                        (Clock::now() - begun));
      if (left.count() <= 0)
        return fail(Error(Failure::Timeout, "request to " + target + " failed",
                          {Cause{Failure::Timeout, "the request's deadline passed"}}));
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(left.count()));
    }
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    // libcurl calls the progress function only when NOPROGRESS is off.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
    if (connect_to) curl_easy_setopt(e, CURLOPT_CONNECT_TO, connect_to.get());
#ifdef CV_HTTP_TEST_HOOKS
    // Peer and host verification stay on under the hook; only the CA file they rely on changes.
    if (const char* ca = hook("CV_TEST_HTTP_CA_FILE")) curl_easy_setopt(e, CURLOPT_CAINFO, ca);
#endif
    if (st.stop_requested()) return fail(DownloadAccess::stopped("stopped"));
    CURLcode rc = perform(e, st);
    // Tested before rc, because both callbacks that set the flag make libcurl report a mere write
    // error.
    if (t.too_large) return fail(DownloadAccess::too_large(o.max_bytes));
    if (rc == CURLE_ABORTED_BY_CALLBACK && st.stop_requested())
      return fail(DownloadAccess::stopped("stopped"));
    if (rc == CURLE_WRITE_ERROR && t.handler_refused)
      return fail(Error(Failure::Other, "request to " + target + " failed",
                        {Cause{Failure::Other, "the body could not be stored"}}));
    if (rc != CURLE_OK) return fail(transport_error(target, rc, t.errbuf));
    // libcurl counts a 404 as a completed transfer, so rc is CURLE_OK here and the status needs
    // its own test.
    if (t.status >= 400)
      return fail(
          Error(Failure::Other, "HTTP status " + std::to_string(t.status) + " for " + target));
    if (t.skip_body) {  // a redirect
      char* location = nullptr;
      // libcurl gives the absolute address, with a relative Location already resolved against this
      // hop's. The string belongs to the easy handle, hence the copy into next before this pass
      // ends.
      curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &location);
      // Ten redirects are followed, so at most eleven requests are made; a redirect in the
      // eleventh response is refused.
      if (redirects >= 10) return fail(refused(start_url, "too many redirects"));
      std::string next = location ? location : "";
      auto np = url::parse(next);
      // The top of the loop would refuse this address too, but here the error can name both the
      // redirecting address and where it pointed.
      if (!np || np->scheme() != "https")
        return fail(refused(target, "a redirect to an address that is not https: " + next));
      target = next;
      continue;
    }
    return Downloaded{t.status, t.length, t.received};
  }
}

// Returns an on_data handler that writes each chunk to fd. It keeps a reference to write_error,
// which must outlive the handler, and it does not close fd. On failure the system's reason is left
// in write_error, while download itself reports only that the body could not be stored.
std::function<bool(std::string_view)> write_to(int fd, std::string& write_error,
                                               std::function<void(size_t)> after) {
  return [fd, &write_error, after = std::move(after)](std::string_view bytes) {
    // write may take only part of the bytes, so the rest is tried again from off; an interrupted
    // call is repeated.
    for (size_t off = 0; off < bytes.size();) {
      ssize_t w = ::write(fd, bytes.data() + off, bytes.size() - off);
      if (w < 0) {
        if (errno == EINTR) continue;
        write_error = std::strerror(errno);
        return false;
      }
      off += size_t(w);
    }
    // Runs once per chunk, with its full size, and only after all of it was written.
    if (after) after(bytes.size());
    return true;
  };
}

// Collects the whole body in memory, so options.max_bytes also bounds the memory it takes. After a
// failure the partial body is dropped with doc.
Result<Document, Error> get_document(const std::string& u, const DownloadOptions& options,
                                     std::stop_token st) {
  Document doc;
  DownloadHandlers h;
  h.on_data = [&](std::string_view b) {
    doc.body.append(b);
    return true;
  };
  auto r = download(u, options, h, st);
  if (!r) return fail(std::move(r.error()));
  doc.status = r->status;
  return doc;
}

}  // namespace http
