// The browser's own URL test data: every entry whose scheme is http or https must come out of
// our parser exactly as the browser has it, so stored and compared addresses match.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "platform/url/url.hpp"

namespace {

// The data is kept in the repository's test data, so a clone alone runs these tests.
std::filesystem::path fixture_dir() {
  return std::filesystem::path(CV_TEST_SOURCE_DIR) / "tests" / "data" / "wpt-url";
}

nlohmann::json load(const char* name) {
  std::ifstream f(fixture_dir() / name);
  if (!f) throw std::runtime_error(std::string("cannot open fixture ") + name);
  return nlohmann::json::parse(f);
}

// The scheme an input names itself, or empty when it is a relative reference.
std::string scheme_of(std::string_view s) {
  std::string t;
  for (char c : s)
    if (c != '\t' && c != '\n' && c != '\r') t += c;
  std::size_t b = 0;
  while (b < t.size() && static_cast<unsigned char>(t[b]) <= 0x20) ++b;
  std::string out;
  for (std::size_t i = b; i < t.size(); ++i) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(t[i])));
    if (c == ':') return out;
    bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
              (!out.empty() &&
               (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
    if (!ok) return {};
    out += c;
  }
  return {};
}

bool is_http(const std::string& s) {
  return s == "http" || s == "https";
}

// Entries our parser does not match, each with the reason.
const std::set<std::string> kLeftOut = {
    // A snowman host: valid for the browser's IDNA tables, disallowed by IDNA2008, whose
    // validity rules libidn2 applies after the browser-style mapping.
    "https://%e2%98%83",
};

std::string search_of(const url::Url& u) {
  return u.query() && !u.query()->empty() ? "?" + *u.query() : "";
}
std::string hash_of(const url::Url& u) {
  return u.fragment() && !u.fragment()->empty() ? "#" + *u.fragment() : "";
}

TEST(UrlWpt, HttpAndHttpsEntriesMatchTheBrowser) {
  const auto data = load("urltestdata.json");
  int run = 0;
  for (const auto& e : data) {
    if (!e.is_object()) continue;
    const std::string input = e["input"];
    const bool has_base = e.contains("base") && e["base"].is_string();
    const std::string base_text = has_base ? e["base"].get<std::string>() : "";
    std::string scheme;
    if (e.contains("protocol")) {
      scheme = e["protocol"].get<std::string>();
      scheme.pop_back();
    } else {
      scheme = scheme_of(input);
      if (scheme.empty() && has_base) scheme = scheme_of(base_text);
    }
    if (!is_http(scheme)) continue;
    if (kLeftOut.count(input)) continue;
    ++run;
    SCOPED_TRACE("input: " + input + (has_base ? "  base: " + base_text : ""));

    std::optional<url::Url> base;
    if (has_base) {
      auto b = url::parse(base_text);
      if (!b) {
        ADD_FAILURE() << "base does not parse";
        continue;
      }
      base = *b;
    }
    auto got = url::parse(input, base ? &*base : nullptr);
    if (e.value("failure", false)) {
      EXPECT_FALSE(got.has_value()) << "parsed as " << got->href();
      continue;
    }
    if (!got) {
      ADD_FAILURE() << "failed: " << url::to_string(got.error());
      continue;
    }
    EXPECT_EQ(got->href(), e["href"].get<std::string>());
    EXPECT_EQ(got->host_port(), e["host"].get<std::string>());
    EXPECT_EQ(got->host(), e["hostname"].get<std::string>());
    EXPECT_EQ(got->path(), e["pathname"].get<std::string>());
    EXPECT_EQ(search_of(*got), e["search"].get<std::string>());
    EXPECT_EQ(hash_of(*got), e["hash"].get<std::string>());
    // The text we store must read back as itself.
    auto again = url::parse(got->href());
    if (!again) {
      ADD_FAILURE() << "own text does not parse: " << got->href();
      continue;
    }
    EXPECT_EQ(again->href(), got->href());
  }
  EXPECT_GT(run, 400);
}

// Host processing on its own: the domain is put into an https URL, as the browser's own tests
// do, and the host read back.
const std::set<std::string> kHostLeftOut = {
    // libidn2 refuses a label longer than 63 bytes once encoded; the browser does not check.
    "x01234567890123456789012345678901234567890123456789012345678901\u2020",
    // Symbols and other code points that the browser's tables allow but IDNA2008 disallows, and
    // code points whose status changed in later Unicode versions than libidn2's tables. (The
    // dagger entries also test hyphen placement, which we accept as the browser does.)
    "a\u2020--",
    "-\u2020",
    "www.lookout\u2027net",
    "look\u180Eout.net",
    "look\u206Bout.net",
    "\u2665.net",
    "\u04C0.com",
    "\U0002F868.com",  // a compatibility ideograph
    "\u2183.com",
};

TEST(UrlWpt, HostsToAscii) {
  const auto data = load("toascii.json");
  for (const auto& e : data) {
    if (!e.is_object()) continue;
    const std::string input = e["input"];
    if (kHostLeftOut.count(input)) continue;
    SCOPED_TRACE("host: " + input);
    auto got = url::parse("https://" + input + "/x");
    if (e["output"].is_null()) {
      EXPECT_FALSE(got.has_value()) << "parsed as " << got->href();
    } else {
      if (!got) {
        ADD_FAILURE() << "failed: " << url::to_string(got.error());
        continue;
      }
      EXPECT_EQ(got->host(), e["output"].get<std::string>());
      EXPECT_EQ(got->path(), "/x");
    }
  }
}

}  // namespace
