// Plain driver for a fuzz target, built where libFuzzer is not: it replays every seed file given
// on the command line (files or folders) and then a fixed number of inputs made from the seeds
// and markup pieces with a fixed random seed, so every build checks the target's invariants.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// Defined by the fuzz target linked with this driver. run() drops the return value, so a broken
// invariant shows only if the target ends the process itself.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void run(const std::string& s) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

std::string read_file(const std::filesystem::path& p) {
  // Binary mode keeps the seed's bytes exact. A file that cannot be opened gives an empty string,
  // which still runs as a seed.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> seeds;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path p(argv[i]);
    if (std::filesystem::is_directory(p)) {
      // Only the folder's direct files are taken, not those in its subfolders.
      for (const auto& e : std::filesystem::directory_iterator(p)) {
        if (e.is_regular_file()) seeds.push_back(read_file(e.path()));
      }
    } else if (std::filesystem::exists(p)) {
      seeds.push_back(read_file(p));
    }
  }
  for (const auto& s : seeds) run(s);

  static const char* const kPieces[] = {
      "<a href=\"",
      "\">",
      "</a>",
      "<h3>",
      "</h3>",
      "<b class=\"name\">",
      "</b>",
      "<script>",
      "</script>",
      "<style>",
      "<form>",
      "<textarea>",
      "type=\"email",
      "mailto:",
      "tel:",
      "@",
      "[at]",
      " AT ",
      " DOT ",
      "(dot)",
      ".com",
      "&#64;",
      "&amp;",
      "&nbsp;",
      "©",
      "2019",
      "-",
      "jquery-1.2.3.js",
      "https://www.facebook.com/",
      "https://wa.me/",
      "+27 21 555 1234",
      "021 555 1234",
      "Jane Doe",
      "Director",
      "contact",
      "about",
      "/",
      "#",
      "?",
      "é",
      "\xd9\xa3",
      "\xff",
      " ",
      "\n",
      "<",
      ">",
      "'",
      "\"",
      "info",
      "x",
      "0",
      "{\"@type\":\"Person\",\"name\":\"Ann Lee\"}",
      "<script type=\"application/ld+json\">",
      "https://acme.com/\n",
      "data-cfemail=\"",
      "42",
  };
  // The standard fixes this generator's output for a given seed, and the plain % below keeps the
  // draws alike too; the library's distributions may differ between implementations.
  std::mt19937 rng(20240601);
  const int kRandomInputs = 20000;
  for (int i = 0; i < kRandomInputs; ++i) {
    std::string s;
    // Between 0 and 39 parts, so an empty input comes up as well.
    const int parts = static_cast<int>(rng() % 40);
    for (int k = 0; k < parts; ++k) {
      // Seven in ten parts are markup pieces, two are slices of a seed and one is a random byte.
      // Without seeds the slices become random bytes.
      const unsigned kind = rng() % 10;
      if (kind < 7) {
        s += kPieces[rng() % (sizeof(kPieces) / sizeof(kPieces[0]))];
      } else if (kind < 9 && !seeds.empty()) {
        const std::string& seed = seeds[rng() % seeds.size()];
        // An empty seed adds nothing; without this test the remainder below would divide by zero.
        if (!seed.empty()) {
          const std::size_t from = rng() % seed.size();
          // The slice is at most 63 bytes long, and substr cuts it short at the seed's end.
          s += seed.substr(from, rng() % 64);
        }
      } else {
        s.push_back(static_cast<char>(rng() & 0xFF));
      }
    }
    run(s);
  }
  // Reached only when no input has ended the process, which is why it can say "passed".
  std::printf("%zu seeds and %d generated inputs passed\n", seeds.size(), kRandomInputs);
  return 0;
}
