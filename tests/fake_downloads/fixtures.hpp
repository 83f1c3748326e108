#pragma once
// Archives for the download tests, built with libzip: a good Chromium stand-in and the broken
// and hostile variants, and version archives for the updater.
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/fake_downloads/fake_downloads.hpp"

namespace fake_downloads {

struct ZipItem {
  std::string name;
  std::string data;
  mode_t mode = 0;  // Unix mode with its type bits
  bool store = false;
};

inline void write_zip(const std::filesystem::path& path, const std::vector<ZipItem>& items) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("cannot create " + path.string());
  for (const ZipItem& it : items) {
    zip_source_t* src = zip_source_buffer(z, it.data.data(), it.data.size(), 0);
    zip_int64_t i = zip_file_add(z, it.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (i < 0) throw std::runtime_error(std::string("cannot add to zip: ") + zip_strerror(z));
    if (it.mode)
      zip_file_set_external_attributes(z, zip_uint64_t(i), 0, ZIP_OPSYS_UNIX, zip_uint32_t(it.mode) << 16);
    zip_set_file_compression(z, zip_uint64_t(i), it.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  if (zip_close(z) != 0) throw std::runtime_error("cannot write " + path.string());
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}
inline void write_file(const std::filesystem::path& p, const std::string& s) {
  std::ofstream(p, std::ios::binary) << s;
}

inline std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(rng());
  return s;
}

// The stand-in for chrome: answers --version with one line; otherwise sets its own PATH and hands
// its arguments to the fake-Maps test browser.
inline std::string chrome_stand_in() {
  std::string wrapper = (source_dir() / "tests/fake_maps/chromium-fake-maps").string();
  return "#!/bin/sh\n"
         "if [ \"$1\" = \"--version\" ]; then echo \"Chromium 131.0.0.0 stand-in\"; exit 0; fi\n"
         "PATH=/usr/local/bin:/usr/bin:/bin\nexport PATH\n"
         "exec '" + wrapper + "' \"$@\"\n";
}

// The archives the download tests serve, written into `dir` under these names.
struct Fixtures {
  std::filesystem::path dir;
  explicit Fixtures(std::filesystem::path d) : dir(std::move(d)) {
    std::filesystem::create_directories(dir);
    const std::string chrome = chrome_stand_in();
    write_zip(dir / "good.zip", {{"chrome-linux64/", "", S_IFDIR | 0755},
                                 {"chrome-linux64/chrome", chrome, S_IFREG | 0755},
                                 {"chrome-linux64/padding.bin", random_bytes(2500000, 1), S_IFREG | 0644, true}});
    std::string good = read_file(dir / "good.zip");
    write_file(dir / "cut.zip", good.substr(0, good.size() / 2));
    write_zip(dir / "slip.zip", {{"chrome-linux64/chrome", chrome, S_IFREG | 0755},
                                 {"chrome-linux64/../../../evil", "evil", S_IFREG | 0644}});
    write_zip(dir / "absolute.zip", {{"chrome-linux64/chrome", chrome, S_IFREG | 0755},
                                     {"/tmp/evil", "evil", S_IFREG | 0644}});
    write_zip(dir / "link.zip", {{"chrome-linux64/chrome", chrome, S_IFREG | 0755},
                                 {"chrome-linux64/lib", "../../..", S_IFLNK | 0777},
                                 {"chrome-linux64/lib/evil", "evil", S_IFREG | 0644}});
    write_zip(dir / "nochrome.zip", {{"chrome-linux64/README", "no browser here", S_IFREG | 0644}});
    write_zip(dir / "nolib.zip",
              {{"chrome-linux64/chrome",
                "#!/bin/sh\necho 'chrome: error while loading shared libraries: libfake.so: cannot open shared "
                "object file' >&2\nexit 127\n",
                S_IFREG | 0755}});
    // Closes its output at once, then keeps running well past the version check's limit.
    write_zip(dir / "quiet.zip",
              {{"chrome-linux64/chrome", "#!/bin/sh\nexec >/dev/null 2>&1\nsleep 20\n", S_IFREG | 0755}});
    // Answers --version only when it holds no descriptor of a file named "inherited-marker".
    write_zip(
        dir / "inherits.zip",
        {{"chrome-linux64/chrome",
          "#!/bin/sh\nfor f in /proc/$$/fd/*; do\n  case \"$(readlink \"$f\")\" in\n"
          "    *inherited-marker*) echo \"holds $(readlink \"$f\")\"; exit 1 ;;\n  esac\ndone\n"
          "echo 'Chromium 131.0.0.0 stand-in'\n",
          S_IFREG | 0755}});
    write_file(dir / "notzip.zip", "these bytes are no zip archive");
  }
  // A version index whose Stable list names this archive for linux64.
  static std::string index_for(const std::string& archive) {
    return R"({"timestamp":"2026-01-01T00:00:00.000Z","channels":{"Stable":{"channel":"Stable","version":"131.0.0.0",)"
           R"("downloads":{"chrome":[{"platform":"mac-arm64","url":"https://storage.googleapis.com/mac.zip"},)"
           R"({"platform":"linux64","url":"https://storage.googleapis.com/)" +
           archive + R"("}]}}}})";
  }
};

}  // namespace fake_downloads
