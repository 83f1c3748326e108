#include "app/src/settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/src/browser_install/browser_install.hpp"
#include "app/src/runner/worker.hpp"

namespace lib {
namespace {

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t n;
    char32_t c;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b >> 5) == 6) {
      n = 2;
      c = b & 0x1F;
    } else if ((b >> 4) == 14) {
      n = 3;
      c = b & 0x0F;
    } else if ((b >> 3) == 30) {
      n = 4;
      c = b & 0x07;
    } else {
      return false;
    }
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xC0) != 0x80) return false;
      c = (c << 6) | (cb & 0x3F);
    }
    if ((n == 2 && c < 0x80) || (n == 3 && c < 0x800) || (n == 4 && c < 0x10000) || c > 0x10FFFF ||
        (c >= 0xD800 && c <= 0xDFFF))
      return false;
    i += n;
  }
  return true;
}

std::string errno_text(int err) {
  return std::error_code(err, std::generic_category()).message();
}

}  // namespace

Settings settings_copy(SharedSettings& s) {
  std::lock_guard lk(s.mu);
  return s.value;
}

void settings_replace(SharedSettings& s, Settings value) {
  std::lock_guard lk(s.mu);
  s.value = std::move(value);
}

Settings load_settings(const std::filesystem::path& data_dir) {
  std::ifstream in(data_dir / "settings.json", std::ios::binary);
  if (!in) return Settings{};
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return Settings{};
  std::string text = buf.str();
  if (!valid_utf8(text)) return Settings{};
  auto parsed = Settings::from_json(text);
  if (!parsed) return Settings{};
  return std::move(*parsed);
}

Result<void, std::string> write_settings(const std::filesystem::path& data_dir,
                                         const Settings& settings) {
  const std::string text = settings.to_pretty_json();
  const auto final_path = data_dir / "settings.json";
  std::string tmpl = (data_dir / ".settings.json.XXXXXX").string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return fail(errno_text(errno));
  auto give_up = [&](int err) -> Result<void, std::string> {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return fail(errno_text(err));
  };
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up(errno);
    }
    off += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return give_up(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return fail(errno_text(err));
  }
  if (::rename(tmpl.c_str(), final_path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return fail(errno_text(err));
  }
  // Make the rename itself durable; a failure here loses nothing that is already written.
  int dfd = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Settings run_settings(const runner::RunnerContext& ctx) {
  return settings_copy(*ctx.settings);
}

}  // namespace lib
