#include "platform/zip/zip.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace unzip {
namespace {

using Parts = std::vector<std::string>;

struct Archive {
  ::zip_t* z = nullptr;
  ~Archive() {
    if (z) ::zip_discard(z);
  }
};

struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd >= 0) ::close(fd);
      fd = o.fd;
      o.fd = -1;
    }
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

enum class Kind { Folder, File, Link };

struct Entry {
  zip_uint64_t index = 0;
  std::string name;  // as written in the archive
  Parts parts;       // its path components, none empty, "." or ".."
  Kind kind = Kind::File;
  mode_t mode = 0;
  std::string target;  // links only
};

std::string sys_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// Splits a name into components; nullopt when the name could point anywhere but below the
// destination (absolute, "..", a backslash, empty or "." components).
std::optional<Parts> split_name(const std::string& name, bool& is_folder) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos) return std::nullopt;
  std::string n = name;
  is_folder = n.back() == '/';
  if (is_folder) n.pop_back();
  if (n.empty()) return std::nullopt;
  Parts parts;
  size_t i = 0;
  while (true) {
    size_t j = n.find('/', i);
    std::string c = n.substr(i, j == std::string::npos ? std::string::npos : j - i);
    if (c.empty() || c == "." || c == "..") return std::nullopt;
    parts.push_back(c);
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return parts;
}

std::string join(const Parts& p, size_t n) {
  std::string s;
  for (size_t i = 0; i < n && i < p.size(); ++i) {
    if (i) s += '/';
    s += p[i];
  }
  return s;
}

// Where the archive's links lead, worked out by name only: nothing on disk is read. Each link is
// resolved once and remembered, so links that name one another many times over cost no more
// than their number.
class LinkResolver {
 public:
  explicit LinkResolver(const std::map<std::string, std::string>& links) : links_(links) {}

  // Where `target` leads from the folder `from`, following the archive's links on the way;
  // nothing when it leaves the destination or the links go round in a circle. A link met on the
  // way is replaced by where it leads, not by its name, so a link that leads higher up than it
  // stands cannot hide steps upwards.
  std::optional<Parts> resolve(const Parts& from, const std::string& target) {
    if (target.empty() || target.front() == '/' || target.find('\\') != std::string::npos)
      return std::nullopt;
    Parts cur = from;
    size_t i = 0;
    while (i <= target.size()) {
      size_t j = target.find('/', i);
      if (j == std::string::npos) j = target.size();
      std::string c = target.substr(i, j - i);
      i = j + 1;
      if (c.empty() || c == ".") continue;
      if (c == "..") {
        if (cur.empty()) return std::nullopt;
        cur.pop_back();
        continue;
      }
      cur.push_back(c);
      if (auto led = link(join(cur, cur.size()), cur)) {
        if (!*led) return std::nullopt;
        cur = **led;
      }
    }
    return cur;
  }

 private:
  // For a path that is a link: where it leads (nothing when that leaves the destination).
  // Not a link: nothing at all.
  std::optional<std::optional<Parts>> link(const std::string& key, const Parts& at) {
    auto l = links_.find(key);
    if (l == links_.end()) return std::nullopt;
    if (auto m = done_.find(key); m != done_.end()) return m->second;
    // A link met again while it is being resolved goes round in a circle; a chain of more than
    // 40 links is refused as well.
    if (busy_.size() >= 40 || !busy_.insert(key).second) return std::optional<Parts>();
    auto led = resolve(Parts(at.begin(), at.end() - 1), l->second);
    busy_.erase(key);
    done_[key] = led;
    return led;
  }

  const std::map<std::string, std::string>& links_;
  std::map<std::string, std::optional<Parts>> done_;
  std::set<std::string> busy_;
};

// Opens (making it when missing) each folder of `parts[0..n)` below `root`, never following a
// link; the last one's descriptor.
Result<Fd, std::string> open_folder(int root, const Parts& parts, size_t n, const std::string& name) {
  Fd cur(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (cur.fd < 0) return fail(sys_error("cannot write " + name));
  for (size_t i = 0; i < n; ++i) {
    if (::mkdirat(cur.fd, parts[i].c_str(), 0700) != 0 && errno != EEXIST)
      return fail(sys_error("cannot write " + name));
    Fd next(::openat(cur.fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.fd < 0) return fail(sys_error("cannot write " + name));
    cur = std::move(next);
  }
  return cur;
}

std::string zip_error_text(::zip_t* z) { return ::zip_strerror(z); }

}  // namespace

Result<Unpacked, std::string> unpack(const std::filesystem::path& archive,
                                     const std::filesystem::path& destination, const Limits& limits) {
  Fd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) return fail(sys_error("cannot open " + archive.string()));
  return unpack_fd(fd.fd, destination, limits);
}

Result<Unpacked, std::string> unpack_fd(int fd, const std::filesystem::path& destination,
                                        const Limits& limits) {
  // The archive is read through a descriptor of our own that keeps the close-on-exec flag (a
  // plain dup() drops it, and so does zip_fdopen, which dups the descriptor it is given): a
  // program another thread starts while the archive is read inherits nothing of it.
  int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0 || ::lseek(own, 0, SEEK_SET) != 0) {
    if (own >= 0) ::close(own);
    return fail(sys_error("cannot read the archive"));
  }
  FILE* file = ::fdopen(own, "rb");
  if (!file) {
    ::close(own);
    return fail(sys_error("cannot read the archive"));
  }
  zip_error_t ze;
  ::zip_error_init(&ze);
  ::zip_source_t* source = ::zip_source_filep_create(file, 0, -1, &ze);  // closes `file` when freed
  Archive a;
  if (source) a.z = ::zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &ze);
  if (!a.z) {
    if (source) {
      ::zip_source_free(source);
    } else {
      std::fclose(file);
    }
    // libzip refuses a name standing twice when it reads the directory.
    const bool twice = ::zip_error_code_zip(&ze) == ZIP_ER_EXISTS;
    std::string text = std::string("not a readable zip archive: ") + ::zip_error_strerror(&ze);
    ::zip_error_fini(&ze);
    if (twice) return fail(std::string("duplicate entry in archive"));
    return fail(text);
  }
  ::zip_error_fini(&ze);
  zip_int64_t count = ::zip_get_num_entries(a.z, 0);
  if (count < 0) return fail("not a readable zip archive: " + zip_error_text(a.z));
  if (uint64_t(count) > limits.max_entries)
    return fail("the archive has more than " + std::to_string(limits.max_entries) + " entries");

  // First every entry is checked, so nothing is written from an archive that holds any unsafe
  // entry, wherever it stands.
  std::vector<Entry> entries;
  std::set<std::string> names;
  std::map<std::string, std::string> links;
  for (zip_uint64_t i = 0; i < zip_uint64_t(count); ++i) {
    zip_stat_t st;
    ::zip_stat_init(&st);
    if (::zip_stat_index(a.z, i, ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
      return fail("not a readable zip archive: " + zip_error_text(a.z));
    Entry e;
    e.index = i;
    e.name = st.name;
    bool is_folder = false;
    auto parts = split_name(e.name, is_folder);
    if (!parts) return fail("unsafe entry in archive: " + e.name);
    e.parts = std::move(*parts);
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
      return fail("encrypted entry in archive: " + e.name);
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    ::zip_file_get_external_attributes(a.z, i, 0, &opsys, &attr);
    mode_t mode = opsys == ZIP_OPSYS_UNIX ? mode_t(attr >> 16) : 0;
    mode_t type = mode & S_IFMT;
    if (type == 0) {
      e.kind = is_folder ? Kind::Folder : Kind::File;
      if ((mode & 07777) == 0 || opsys != ZIP_OPSYS_UNIX) mode = is_folder ? 0755 : 0644;
    } else if (type == S_IFDIR) {
      e.kind = Kind::Folder;
    } else if (type == S_IFREG && !is_folder) {
      e.kind = Kind::File;
    } else if (type == S_IFLNK && !is_folder) {
      e.kind = Kind::Link;
    } else {
      return fail("unsupported entry type in archive: " + e.name);
    }
    // Execute bits stay; set-id, sticky and write for others never come from an archive.
    e.mode = mode & 0777 & ~mode_t(S_IWGRP | S_IWOTH);
    std::string key = join(e.parts, e.parts.size());
    if (!names.insert(key).second) return fail("duplicate entry in archive: " + e.name);
    if (e.kind == Kind::Link) {
      if (st.size > 4096) return fail("unsafe link in archive: " + e.name + " -> (a target of " +
                                      std::to_string(st.size) + " bytes)");
      ::zip_file_t* f = ::zip_fopen_index(a.z, i, 0);
      if (!f) return fail("cannot read " + e.name + " in archive: " + zip_error_text(a.z));
      char buf[4097];
      std::string target;
      for (;;) {
        zip_int64_t n = ::zip_fread(f, buf, sizeof buf);
        if (n < 0) {
          std::string t = ::zip_file_strerror(f);
          ::zip_fclose(f);
          return fail("cannot read " + e.name + " in archive: " + t);
        }
        if (n == 0) break;
        target.append(buf, size_t(n));
        if (target.size() > 4096) break;
      }
      ::zip_fclose(f);
      if (target.find('\0') != std::string::npos)
        return fail("unsafe link in archive: " + e.name + " -> " + target);
      e.target = std::move(target);
      links[key] = e.target;
    }
    entries.push_back(std::move(e));
  }
  LinkResolver resolver(links);
  for (const Entry& e : entries) {
    // Nothing is written through a link: no entry may lie below one.
    for (size_t n = 1; n < e.parts.size(); ++n)
      if (links.count(join(e.parts, n))) return fail("unsafe entry in archive: " + e.name);
    if (e.kind == Kind::Link) {
      Parts from(e.parts.begin(), e.parts.end() - 1);
      if (!resolver.resolve(from, e.target))
        return fail("unsafe link in archive: " + e.name + " -> " + e.target);
    }
  }

  Fd root(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.fd < 0) return fail(sys_error("cannot open " + destination.string()));
  Unpacked out;
  out.entries = entries.size();
  std::vector<std::pair<const Entry*, Fd>> folders;  // modes set last, so they never block writes
  std::vector<char> buf(1 << 16);
  for (const Entry& e : entries) {
    if (e.kind == Kind::Link) continue;
    if (e.kind == Kind::Folder) {
      auto dir = open_folder(root.fd, e.parts, e.parts.size(), e.name);
      if (!dir) return fail(dir.error());
      folders.emplace_back(&e, std::move(*dir));
      continue;
    }
    auto dir = open_folder(root.fd, e.parts, e.parts.size() - 1, e.name);
    if (!dir) return fail(dir.error());
    Fd out_fd(::openat(dir->fd, e.parts.back().c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out_fd.fd < 0) return fail(sys_error("cannot write " + e.name));
    ::zip_file_t* f = ::zip_fopen_index(a.z, e.index, 0);
    if (!f) return fail("cannot read " + e.name + " in archive: " + zip_error_text(a.z));
    std::unique_ptr<::zip_file_t, int (*)(::zip_file_t*)> guard(f, ::zip_fclose);
    // Read to the end every time: libzip checks the CRC only there.
    for (;;) {
      zip_int64_t n = ::zip_fread(f, buf.data(), buf.size());
      if (n < 0) return fail("cannot read " + e.name + " in archive: " + ::zip_file_strerror(f));
      if (n == 0) break;
      out.bytes += uint64_t(n);
      if (out.bytes > limits.max_bytes)
        return fail("the archive unpacks to more than " + std::to_string(limits.max_bytes) + " bytes");
      for (zip_int64_t off = 0; off < n;) {
        ssize_t w = ::write(out_fd.fd, buf.data() + off, size_t(n - off));
        if (w < 0) {
          if (errno == EINTR) continue;
          return fail(sys_error("cannot write " + e.name));
        }
        off += w;
      }
    }
    if (::fchmod(out_fd.fd, e.mode) != 0) return fail(sys_error("cannot write " + e.name));
  }
  for (const Entry& e : entries) {
    if (e.kind != Kind::Link) continue;
    auto dir = open_folder(root.fd, e.parts, e.parts.size() - 1, e.name);
    if (!dir) return fail(dir.error());
    if (::symlinkat(e.target.c_str(), dir->fd, e.parts.back().c_str()) != 0)
      return fail(sys_error("cannot write " + e.name));
  }
  for (auto& [e, dir] : folders)
    if (::fchmod(dir.fd, e->mode | S_IRWXU) != 0) return fail(sys_error("cannot write " + e->name));
  return out;
}

}  // namespace unzip
