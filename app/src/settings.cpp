/*
 * Keeps the user's settings in memory behind a lock and on disk as settings.json. Both loaders
 * share one reader, which gives the parsed value, a reason for turning the file down, or an empty
 * reason when there is no file; the loaders turn the last two into defaults. Saving writes a
 * temporary file, flushes it and renames it over the old one. The file functions do not touch the
 * shared value: callers join the two through settings_copy and settings_replace.
 */
#include "app/src/settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/src/browser_install/browser_install.hpp"
#include "platform/log/log.hpp"

namespace lib {
namespace {

// Takes the sequence length from the lead byte, then gathers six bits from each continuation byte.
// Empty text passes.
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
    // Refuses code points spelled longer than needed, surrogates and values past U+10FFFF. C0 80
    // gives c = 0 with n = 2 and fails; ED A0 80 gives 0xD800 and fails.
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

namespace {

// The settings, or why the file was not used; none when there is no file.
Result<Settings, std::optional<std::string>> read_settings_file(
    const std::filesystem::path& data_dir) {
  // Close-on-exec, as every descriptor here: a browser started meanwhile must not inherit it.
  const int fd = ::open((data_dir / "settings.json").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::error_code ec;
    // A missing file is an empty reason, which load_settings_at_start passes over without a copy
    // or a warning.
    if (!std::filesystem::exists(data_dir / "settings.json", ec)) return fail(std::nullopt);
    return fail(std::optional<std::string>("it cannot be opened"));
  }
  std::string text;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return fail(std::optional<std::string>("it cannot be read"));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!valid_utf8(text)) return fail(std::optional<std::string>("it is not UTF-8 text"));
  auto parsed = Settings::from_json(text);
  if (!parsed) return fail(std::optional<std::string>(parsed.error()));
  return std::move(*parsed);
}

}  // namespace

Settings load_settings(const std::filesystem::path& data_dir) {
  auto r = read_settings_file(data_dir);
  return r ? std::move(*r) : Settings{};
}

Settings load_settings_at_start(const std::filesystem::path& data_dir) {
  auto r = read_settings_file(data_dir);
  if (r) return std::move(*r);
  if (r.error()) {
    // The defaults apply, and the next save replaces the file: keep the user's text aside so
    // a hand edit with one typo does not cost every setting without a trace.
    std::error_code ec;
    // `ec` keeps a failed copy from throwing at start-up; the log line mentions the kept file when
    // the copy worked. An earlier rejected file is overwritten.
    std::filesystem::copy_file(data_dir / "settings.json", data_dir / "settings.json.rejected",
                               std::filesystem::copy_options::overwrite_existing, ec);
    logging::warn("corvantis_lib", "settings.json was not used ({}); starting with the defaults{}",
                  *r.error(), ec ? "" : ", the file is kept as settings.json.rejected");
  }
  return Settings{};
}

Result<void, std::string> write_settings(const std::filesystem::path& data_dir,
                                         const Settings& settings) {
  const std::string text = settings.to_pretty_json();
  const auto final_path = data_dir / "settings.json";
  // Same folder, because rename replaces a file in one step within one file system. mkostemp puts
  // the real name into `tmpl`.
  std::string tmpl = (data_dir / ".settings.json.XXXXXX").string();
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  auto give_up = [&](int err) -> Result<void, std::string> {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return fail(errno_text(err));
  };
  size_t off = 0;
  // A write may take part of the text: with 200 of 300 bytes taken, the next call sends the 100
  // from offset 200.
  while (off < text.size()) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up(errno);
    }
    off += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return give_up(errno);
  // Not through give_up, which would close the descriptor a second time.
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

}  // namespace lib
