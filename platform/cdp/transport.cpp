// NUL-separated protocol messages over one stream socket.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/cdp/cdp.hpp"

namespace cdp {

namespace {

// Carries messages that end in a NUL over a stream socket, in both directions. Sending writes
// without blocking and polls for room until the deadline or a stop request; receiving collects
// bytes in a buffer and cuts one message off it per call, and shutdown wakes a blocked receive
// through an eventfd. The two directions share broken_: after a failed write, a half-written
// message or an overlong incoming one, later sends are refused. The buffer and its scan position
// have no lock, so only one thread at a time may receive.
std::string errno_text(int e) {
  return std::strerror(e);
}

class SocketTransport final : public Transport {
 public:
  SocketTransport(int fd, size_t max_message)
      : fd_(fd), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), max_message_(max_message) {}
  ~SocketTransport() override {
    if (fd_ >= 0) ::close(fd_);
    if (wake_ >= 0) ::close(wake_);
  }

  Res<void> send(std::string_view message, std::stop_token st,
                 rt::Clock::time_point deadline) override {
    if (broken_.load()) return fail(Error{Error::Kind::Connection, "browser connection closed"});
    std::string frame(message);
    frame.push_back('\0');
    size_t off = 0;
    while (off < frame.size()) {
      // MSG_NOSIGNAL makes a closed peer an EPIPE error and not a SIGPIPE, which by default ends
      // the process. MSG_DONTWAIT leaves the waiting to the poll below.
      ssize_t n = ::send(fd_, frame.data() + off, frame.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        off += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // The browser is not reading. Wait in short slices so a stop request is seen.
        auto now = rt::Clock::now();
        bool out_of_time = now >= deadline || st.stop_requested();
        if (out_of_time) return give_up(off, st.stop_requested());
        // A rest of less than a millisecond is rounded up for poll. Rounded down to 0 it would
        // make the loop spin until the deadline.
        auto slice = std::min<rt::Clock::duration>(deadline - now, std::chrono::milliseconds(100));
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1,
               static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
        continue;
      }
      int e = n < 0 ? errno : EPIPE;
      broken_ = true;
      return fail(Error{Error::Kind::Connection, "browser connection closed: " + errno_text(e)});
    }
    return {};
  }

  Res<std::optional<std::string>> receive() override {
    for (;;) {
      // The search starts at scanned_, past bytes known to hold no NUL, so a long message arriving
      // in pieces is not searched again from its start each time.
      if (auto pos = buf_.find('\0', scanned_); pos != std::string::npos) {
        std::string msg = buf_.substr(0, pos);
        buf_.erase(0, pos + 1);
        scanned_ = 0;
        return std::optional<std::string>(std::move(msg));
      }
      scanned_ = buf_.size();
      // A message without end would grow the buffer until memory runs out.
      if (buf_.size() > max_message_) {
        broken_ = true;
        buf_.clear();
        buf_.shrink_to_fit();
        scanned_ = 0;
        return fail(Error{Error::Kind::Malformed, "a message from the browser is longer than " +
                                                      std::to_string(max_message_) + " bytes"});
      }
      pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      int r = ::poll(p, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return fail(Error{Error::Kind::Connection, errno_text(errno)});
      }
      // Checked before the socket, so a shutdown wins over unread data. The eventfd is never read
      // and stays readable, which ends later waits too.
      if (p[1].revents) return std::optional<std::string>();
      char chunk[65536];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) {
        buf_.append(chunk, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) return std::optional<std::string>();  // the browser closed its end
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      if (errno == ECONNRESET) return std::optional<std::string>();
      return fail(Error{Error::Kind::Connection, errno_text(errno)});
    }
  }

  void shutdown() override {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
  }

 private:
  // A message the browser got part of cannot be taken back: the stream is unusable after it.
  Res<void> give_up(size_t written, bool stopped) {
    // With nothing written the stream is still at a message boundary, and another send may follow.
    if (written > 0) {
      broken_ = true;
      ::shutdown(fd_, SHUT_RDWR);
    }
    if (stopped) return fail(Error{Error::Kind::Stopped, "stopped"});
    return fail(Error{Error::Kind::Timeout, "the browser does not read its commands"});
  }

  int fd_;
  int wake_;
  std::atomic<bool> broken_{false};
  size_t max_message_;
  std::string buf_;
  size_t scanned_ = 0;
};

}  // namespace

std::unique_ptr<Transport> socket_transport(int fd, size_t max_message) {
  return std::make_unique<SocketTransport>(fd, max_message);
}

}  // namespace cdp
