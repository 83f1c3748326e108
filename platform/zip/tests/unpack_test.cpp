// Unpacking hostile and broken archives: one table, each archive built here with libzip.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "platform/zip/zip.hpp"

namespace fs = std::filesystem;

namespace {

// Builds small archives on disk, runs unzip::unpack on them and checks the result, the error text
// and what lies on disk afterwards. write_zip turns a list of these items into an archive, and
// slurp and spit let a case damage the finished bytes. The fixture gives each test its own folder
// tree. A test fills archive_ first, unpacks it into dest_, then looks inside dest_ and, through
// outside(), around it.
struct Item {
  std::string name;
  std::string data;
  mode_t mode = 0;  // Unix mode with its type bits; 0: no Unix attributes
  bool encrypt = false;
  bool store = false;  // stored instead of deflated
};

// A failed ASSERT here leaves only this function, so the calling test carries on and meets the
// failure again in its own checks.
void write_zip(const fs::path& path, const std::vector<Item>& items) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (const Item& it : items) {
    // The last 0 leaves the bytes owned by the item. libzip reads them when zip_close runs, so
    // `items` must stay alive and unchanged until then.
    zip_source_t* src = zip_source_buffer(z, it.data.data(), it.data.size(), 0);
    ASSERT_NE(src, nullptr);
    zip_int64_t i = zip_file_add(z, it.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(i, 0) << zip_strerror(z);
    if (it.mode) {
      // The Unix mode sits in the upper 16 bits: S_IFREG | 0755 is 0x81ED and is stored as
      // 0x81ED0000. unpack shifts it back down by 16.
      zip_file_set_external_attributes(z, zip_uint64_t(i), 0, ZIP_OPSYS_UNIX, zip_uint32_t(it.mode) << 16);
    } else {
      // With DOS attributes unpack finds no mode and falls back to 0644 for a file or 0755 for a
      // folder.
      zip_file_set_external_attributes(z, zip_uint64_t(i), 0, ZIP_OPSYS_DOS, 0);
    }
    zip_set_file_compression(z, zip_uint64_t(i), it.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    if (it.encrypt) {
      ASSERT_EQ(zip_file_set_encryption(z, zip_uint64_t(i), ZIP_EM_AES_256, "secret"), 0);
    }
  }
  ASSERT_EQ(zip_close(z), 0);
}

// A file that cannot be opened reads as an empty string, and a symbolic link is followed.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}
// Replaces the whole file. The temporary stream closes at the end of the statement, so the bytes
// are on disk before the next call reads them.
void spit(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

class Unpack : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests running at the same time out of each other's
    // folders.
    root_ = fs::temp_directory_path() / ("zip-test-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    // The sentinel folder around the destination: whatever escapes lands in it.
    fs::create_directories(root_ / "sentinel" / "a" / "b" / "dest");
    // Three levels below the sentinel, so a short climb stays visible: top/../../../evil would end
    // up as sentinel/a/evil.
    dest_ = root_ / "sentinel" / "a" / "b" / "dest";
    // Beside the sentinel, not in it, so outside() does not report the archive itself.
    archive_ = root_ / "archive.zip";
  }
  void TearDown() override { fs::remove_all(root_); }
  // Everything under the sentinel but the destination and its parents.
  std::vector<std::string> outside() {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root_ / "sentinel"); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path() == dest_) {
        // What lies in the destination is expected there, so the walk steps over it without going
        // in.
        it.disable_recursion_pending();
        continue;
      }
      // The two parents are left out of the list but still walked into, so a stray file next to
      // them or in them is found.
      if (it->path() == root_ / "sentinel" / "a" || it->path() == root_ / "sentinel" / "a" / "b") continue;
      out.push_back(it->path().string());
    }
    return out;
  }
  fs::path root_, dest_, archive_;
};

TEST_F(Unpack, SafeArchiveKeepsFilesFoldersLinksAndExecuteBits) {
  write_zip(archive_, {
                          {"top/", "", S_IFDIR | 0755},
                          {"top/run", "#!/bin/sh\necho hi\n", S_IFREG | 0755},
                          {"top/setuid", "x", S_IFREG | 04777},
                          {"top/sub/data.txt", "hello", S_IFREG | 0644},
                          {"top/plain.txt", "dos", 0},
                          {"top/link", "sub/data.txt", S_IFLNK | 0777},
                          {"top/uplink", "../top/sub", S_IFLNK | 0777},
                      });
  // At most 100 entries and 1 MiB of unpacked data, far more than this archive needs.
  auto r = unzip::unpack(archive_, dest_, {100, 1 << 20});
  ASSERT_TRUE(r) << r.error();
  // Folders and links count as entries too, not just files.
  EXPECT_EQ(r->entries, 7u);
  EXPECT_EQ(slurp(dest_ / "top/sub/data.txt"), "hello");
  EXPECT_EQ(fs::status(dest_ / "top/run").permissions(), fs::perms(0755));
  // 04777 is cut to 0777, then loses write for group and others (0022), which leaves 0755.
  EXPECT_EQ(fs::status(dest_ / "top/setuid").permissions(), fs::perms(0755));  // set-id and o+w gone
  EXPECT_EQ(fs::status(dest_ / "top/plain.txt").permissions(), fs::perms(0644));
  EXPECT_TRUE(fs::is_symlink(dest_ / "top/link"));
  EXPECT_EQ(slurp(dest_ / "top/link"), "hello");
  // The link keeps its text as written. It is accepted because, read from top, it goes up to the
  // destination and down again to top/sub.
  EXPECT_EQ(fs::read_symlink(dest_ / "top/uplink"), "../top/sub");
  EXPECT_TRUE(outside().empty());
}

// The descriptors the unpacking opens (the archive it reads, the folders it writes into) are
// close-on-exec, so a program another thread starts meanwhile inherits none of them. A second
// thread reads the flags of every descriptor naming the archive or the destination while a few
// thousand entries are written.
TEST_F(Unpack, EveryDescriptorItOpensIsCloseOnExec) {
  std::vector<Item> items;
  for (int i = 0; i < 3000; ++i) {
    items.push_back({"d" + std::to_string(i % 30) + "/f" + std::to_string(i), "x", S_IFREG | 0644});
  }
  write_zip(archive_, items);
  // Only this flag is shared while both threads run. The set and the counter belong to the watcher
  // until join() returns.
  std::atomic<bool> done{false};
  std::set<std::string> inheritable;
  int scans = 0;
  std::thread watch([&] {
    while (!done) {
      for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(e.path().filename());
        std::error_code ec;
        const std::string target = fs::read_symlink(e.path(), ec).string();
        // Keeps only descriptors whose target starts with this test's root. One closed since the
        // listing gives an error and is skipped.
        if (ec || target.rfind(root_.string(), 0) != 0) continue;
        const int flags = ::fcntl(fd, F_GETFD);
        // The number may have been closed and given to another file in between.
        if (flags < 0 || fs::read_symlink(e.path(), ec).string() != target || ec) continue;
        if (!(flags & FD_CLOEXEC)) inheritable.insert(target);
      }
      ++scans;
    }
  });
  auto r = unzip::unpack(archive_, dest_, {10000, 1 << 20});
  done = true;
  // Must come before the ASSERT below: that returns on failure, and destroying a thread not yet
  // joined ends the process.
  watch.join();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->entries, 3000u);
  // Without this, an empty set would also pass when the watcher had hardly looked.
  EXPECT_GT(scans, 1);
  EXPECT_EQ(inheritable, std::set<std::string>{});
}

TEST_F(Unpack, LinksNamingOneAnotherManyTimesOverAreResolvedOnce) {
  // Each link names the one before it twice, and each leads back to the top: followed afresh
  // every time they are met, the last one alone would take 2^30 walks.
  std::vector<Item> items = {{"l0", ".", S_IFLNK | 0777}};
  // l2 is l1/l1: its first half is resolved and remembered, its second half is answered from
  // memory.
  for (int k = 1; k <= 30; ++k) {
    const std::string prev = "l" + std::to_string(k - 1);
    items.push_back({"l" + std::to_string(k), prev + "/" + prev, S_IFLNK | 0777});
  }
  write_zip(archive_, items);
  auto r = unzip::unpack(archive_, dest_, {100, 1 << 20});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(fs::read_symlink(dest_ / "l30"), "l29/l29");
  EXPECT_TRUE(outside().empty());
}

struct Bad {
  std::string label;
  std::function<void(const fs::path&)> make;
  std::string error;  // the start of the error text
  // Used by the rows that give no limits of their own.
  unzip::Limits limits{100, 1 << 20};
};

TEST_F(Unpack, RefusedArchivesWriteNothingOutside) {
  // Deflates to very little, but the byte limit counts what comes out, so 1048576 exceeds the
  // 100000 set in the last row.
  std::string mb(1 << 20, '\0');
  std::string random(4000, 'x');
  // A fixed seed gives the same bytes on every run.
  std::mt19937 rng(7);
  for (char& c : random) c = char(rng());
  const std::vector<Bad> table = {
      {"absolute name", [](auto& p) { write_zip(p, {{"/tmp/evil", "x", S_IFREG | 0644}}); },
       "unsafe entry in archive: /tmp/evil"},
      {"dot-dot", [](auto& p) { write_zip(p, {{"top/../../../evil", "x", S_IFREG | 0644}}); },
       "unsafe entry in archive: top/../../../evil"},
      {"backslash", [](auto& p) { write_zip(p, {{"..\\evil", "x", S_IFREG | 0644}}); },
       "unsafe entry in archive: ..\\evil"},
      {"link with an absolute target",
       [](auto& p) { write_zip(p, {{"top/lib", "/etc", S_IFLNK | 0777}}); },
       "unsafe link in archive: top/lib -> /etc"},
      {"link escaping upwards",
       [](auto& p) { write_zip(p, {{"top/lib", "../../..", S_IFLNK | 0777}}); },
       "unsafe link in archive: top/lib -> ../../.."},
      {"link escaping through another link",
       [](auto& p) {
         // Judged by names alone, ../here/.. seems to end at the destination. But here leads to
         // the destination itself, so the last step up leaves it.
         write_zip(p, {{"here", ".", S_IFLNK | 0777}, {"top/lib", "../here/..", S_IFLNK | 0777}});
       },
       "unsafe link in archive: top/lib -> ../here/.."},
      {"link escaping through a link that leads higher than its name stands",
       [](auto& p) {
         // x/L names x/P/x/P/x/P/x but leads to x itself, so seven steps up from it leave the
         // destination by six.
         write_zip(p, {{"x/P", "..", S_IFLNK | 0777},
                       {"x/L", "P/x/P/x/P/x", S_IFLNK | 0777},
                       {"x/M", "L/../../../../../../..", S_IFLNK | 0777}});
       },
       "unsafe link in archive: x/M -> L/../../../../../../.."},
      {"links in a circle",
       [](auto& p) { write_zip(p, {{"a", "b", S_IFLNK | 0777}, {"b", "a", S_IFLNK | 0777}}); },
       "unsafe link in archive: a -> b"},
      {"entry below a link",
       [](auto& p) {
         // The link alone would pass, as it leads to top/sub. The file is refused because its
         // parent path is a link.
         write_zip(p, {{"top/lib", "sub", S_IFLNK | 0777}, {"top/lib/evil", "x", S_IFREG | 0644}});
       },
       "unsafe entry in archive: top/lib/evil"},
      {"duplicate name",
       [](auto& p) {
         // libzip will not write a name twice: the second name is patched in afterwards.
         write_zip(p, {{"dupA", "1", S_IFREG | 0644}, {"dupB", "2", S_IFREG | 0644}});
         std::string b = slurp(p);
         // The name stands in the local header and again in the central directory, so each
         // occurrence is changed. The length stays the same, which keeps the offsets valid.
         for (size_t at = b.find("dupB"); at != std::string::npos; at = b.find("dupB", at)) b[at + 3] = 'A';
         spit(p, b);
       },
       "duplicate entry in archive"},
      {"fifo", [](auto& p) { write_zip(p, {{"pipe", "", S_IFIFO | 0644}}); },
       "unsupported entry type in archive: pipe"},
      {"encrypted entry", [](auto& p) { write_zip(p, {{"secret", "data", S_IFREG | 0644, true}}); },
       "encrypted entry in archive: secret"},
      {"CRC mismatch",
       [&](auto& p) {
         // Stored, not deflated, so the search below finds the data byte for byte in the archive.
         write_zip(p, {{"data", random, S_IFREG | 0644, false, true}});
         std::string b = slurp(p);
         size_t at = b.find(random.substr(0, 64));
         // One flipped bit leaves the archive's structure intact. The error shows up only once the
         // entry is read to its end, after its file was created in the destination.
         b[at + 100] = char(b[at + 100] ^ 1);
         spit(p, b);
       },
       "cannot read data in archive: CRC error"},
      {"truncated archive",
       [&](auto& p) {
         write_zip(p, {{"data", random, S_IFREG | 0644}});
         std::string b = slurp(p);
         // The central directory stands at the end of a zip, so cutting off the second half
         // removes it and opening fails.
         spit(p, b.substr(0, b.size() / 2));
       },
       "not a readable zip archive"},
      {"not a zip", [](auto& p) { spit(p, "this is no archive"); }, "not a readable zip archive"},
      {"too many entries",
       [](auto& p) {
         std::vector<Item> items;
         // Six entries against a limit of five: refused on the count, before any entry is looked
         // at.
         for (int i = 0; i < 6; ++i) items.push_back({"f" + std::to_string(i), "x", S_IFREG | 0644});
         write_zip(p, items);
       },
       "the archive has more than 5 entries", {5, 1 << 20}},
      {"too many bytes (a deflated megabyte of zeros)",
       [&](auto& p) { write_zip(p, {{"zeros", mb, S_IFREG | 0644}}); },
       "the archive unpacks to more than 100000 bytes", {100, 100000}},
  };
  for (const Bad& b : table) {
    SCOPED_TRACE(b.label);
    // A row that fails midway can leave files behind, so each row starts with an empty
    // destination.
    fs::remove_all(dest_);
    fs::create_directory(dest_);
    b.make(archive_);
    auto r = unzip::unpack(archive_, dest_, b.limits);
    ASSERT_FALSE(r);
    // Only the start is compared, since some messages go on with libzip's own text or the entry's
    // name.
    EXPECT_EQ(r.error().substr(0, b.error.size()), b.error) << r.error();
    EXPECT_TRUE(outside().empty());
    // Four steps up from the destination is root_, above the sentinel, where outside() does not
    // look.
    EXPECT_FALSE(fs::exists(root_ / "evil"));
  }
}

}  // namespace
