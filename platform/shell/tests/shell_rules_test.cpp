#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/shell/assets.hpp"
#include "platform/shell/bridge.hpp"

namespace {

std::vector<std::uint8_t> compress(const std::string& s) {
  size_t size = BrotliEncoderMaxCompressedSize(s.size()) + 64;
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                                    reinterpret_cast<const std::uint8_t*>(s.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

// A small interface: the page, a bundle, a logo, and two pages reached only by fallback.
struct Fixture {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
  shell::InterfaceAssets assets;
  Fixture() {
    const std::pair<const char*, std::string> raw[] = {
        {"/index.html", "<!doctype html><div id=\"root\"></div>"},
        {"/assets/index-1a2b3c4d.js", "console.log(1)"},
        {"/assets/logo-00ff00ff.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10)},
        {"/docs.html", "docs"},
        {"/guide/index.html", "guide"},
    };
    files.reserve(std::size(raw));
    for (const auto& [path, body] : raw) files.emplace_back(path, compress(body));
    for (const auto& [path, bytes] : files) assets.table.push_back({path, bytes});
    assets.bundle_hashes = {"'sha256-abc='"};
    assets.page_hashes = {{"/index.html", {}}};
  }
};

TEST(Assets, RequestsResolveThroughTheFallbacks) {
  Fixture f;
  const std::pair<const char*, const char*> cases[] = {
      {"", "index.html"},
      {"/", "index.html"},
      {"/index.html", "index.html"},
      {"/index%2Ehtml", "index.html"},  // escapes are decoded before the lookup
      {"/%69ndex.html/", "index.html"},
      {"/assets/index-1a2b3c4d.js", "assets/index-1a2b3c4d.js"},
      {"/docs", "docs.html"},
      {"/guide", "guide/index.html"},
      {"/guide/", "guide/index.html"},
      {"/projects/42", "index.html"},               // an address of the interface's own
      {"/assets/index-zzzz.js", "index.html"},      // a misspelt file name
      {"/%FF%FE", "index.html"},                    // invalid UTF-8 is replaced, then falls back
      {"/ASSETS/index-1a2b3c4d.js", "index.html"},  // names match byte for byte
  };
  for (const auto& [req, want] : cases) {
    auto got = shell::resolve_asset_name(f.assets, req);
    ASSERT_TRUE(got) << req;
    EXPECT_EQ(*got, want) << req;
  }
}

TEST(Assets, PercentDecodingReplacesInvalidUtf8) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a%20b", "/a b"},
      {"/caf%C3%A9", "/caf\xC3\xA9"},
      {"/%FF", "/\xEF\xBF\xBD"},
      {"/%E2%82", "/\xEF\xBF\xBD"},                             // a cut-off sequence
      {"/%ED%A0%80", "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is not UTF-8
      {"/%zz%4", "/%zz%4"},  // malformed escapes stay as they are
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(shell::percent_decode_path(in), want) << in;
}

TEST(Assets, ServedFilesAreDecompressedTypedAndOnlyPagesGetThePolicy) {
  Fixture f;
  auto page = shell::serve(f.assets, "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, "<!doctype html><div id=\"root\"></div>");
  EXPECT_EQ(page->content_type, "text/html");
  ASSERT_TRUE(page->csp);
  EXPECT_EQ(*page->csp,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "connect-src 'self'; script-src 'self' 'sha256-abc='");

  auto logo = shell::serve(f.assets, "/assets/logo-00ff00ff.png");
  ASSERT_TRUE(logo);
  EXPECT_EQ(logo->body, std::string("\x89PNG\r\n\x1a\n\0\0", 10)) << "served byte for byte";
  EXPECT_EQ(logo->content_type, "image/png");
  EXPECT_FALSE(logo->csp);

  auto js = shell::serve(f.assets, "/assets/index-1a2b3c4d.js");
  ASSERT_TRUE(js);
  EXPECT_EQ(js->content_type, "text/javascript");
  EXPECT_FALSE(js->csp);
}

TEST(Assets, ScriptSourceIsCreatedOrCompleted) {
  const std::vector<std::string> hashes = {"'sha256-A='", "'sha256-B='"};
  struct Case {
    const char* policy;
    const char* want;
  };
  const Case cases[] = {
      {"default-src 'self'", "default-src 'self'; script-src 'self' 'sha256-A=' 'sha256-B='"},
      {"script-src https://x", "script-src 'self' https://x 'sha256-A=' 'sha256-B='"},
      {"script-src 'self'; img-src data:",
       "script-src 'self' 'sha256-A=' 'sha256-B='; img-src data:"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::policy_with_hashes(c.policy, hashes), c.want);
}

TEST(Bridge, OnlyTheApplicationsOwnPagesMayCall) {
  struct Case {
    const char* uri;
    bool dev;
    bool allowed;
  };
  const Case cases[] = {
      {"app://localhost/index.html", false, true},
      {"app://localhost", false, true},
      {"app://localhost.evil.example/index.html", false, false},
      {"app://other/index.html", false, false},
      {"https://example.com/", false, false},
      {"http://localhost:1420/", false, false},  // the development server only in development
      {"http://localhost:1420/", true, true},
      {"http://localhost:14200/", true, false},
      {"about:blank", false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::caller_allowed(c.uri, c.dev), c.allowed) << c.uri;
}

TEST(Bridge, OpenerTakesWebMailAndPhoneAddressesOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/a", true},    {"http://example.com", true},
      {"mailto:owner@example.com", true}, {"tel:+441234", true},
      {"HTTPS://example.com", false},     {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},      {"data:text/html,x", false},
      {"ftp://example.com", false},       {"", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(shell::opener_allows(url), ok) << url;
}

TEST(Bridge, MailAddressesAskingForAnAttachmentAreRefused) {
  const std::pair<const char*, bool> cases[] = {
      {"mailto:owner@example.com?subject=Hello&body=Hi", true},
      {"mailto:owner@example.com?subject=attach", true},  // only the name counts
      {"mailto:owner@example.com?attached=1", true},      // another parameter
      {"https://example.com/?attach=/etc/passwd", true},  // not a mail address
      {"mailto:owner@example.com?attach=/etc/passwd", false},
      {"mailto:owner@example.com?subject=x&ATTACH=~/.ssh/id_rsa", false},
      {"mailto:owner@example.com?Attachment=/etc/passwd", false},
      {"mailto:owner@example.com?%61ttach=/etc/passwd", false},  // an escaped name
      {"mailto:owner@example.com?%41TTACH=x", false},            // escapes and case together
      {"mailto:?attach", false},                                 // without a value
      {"mailto:owner@example.com?body=a&%20attach=/etc/passwd", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(shell::opener_allows(url), ok) << url;
}

TEST(Bridge, LinkClicksOpenExternallyOnlyUnderTheRule) {
  using shell::Click;
  struct Case {
    Click click;
    const char* url;
    bool external;
  };
  Click blank;
  blank.target_blank = true;
  Click ctrl;
  ctrl.ctrl = true;
  Click shift;
  shift.shift = true;
  Click plain;
  Click alt_blank = blank;
  alt_blank.alt = true;
  Click meta_blank = blank;
  meta_blank.meta = true;
  Click middle_blank = blank;
  middle_blank.button = 2;
  const Case cases[] = {
      {blank, "https://example.com", true},
      {ctrl, "http://example.com", true},
      {shift, "mailto:a@b.example", true},
      {blank, "tel:+1", true},
      {plain, "https://example.com", false},
      {alt_blank, "https://example.com", false},
      {meta_blank, "https://example.com", false},
      {middle_blank, "https://example.com", false},
      {blank, "file:///tmp/x", false},
      {blank, "javascript:void(0)", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::open_externally(c.click, c.url), c.external) << c.url;
}

TEST(Bridge, MessagesAreReadStrictly) {
  auto inv = shell::parse_request(R"({"kind":"invoke","cmd":"list_projects","args":{"a":1}})");
  ASSERT_TRUE(inv);
  EXPECT_EQ(inv->op, shell::Operation::Invoke);
  EXPECT_EQ(inv->command, "list_projects");
  EXPECT_EQ(json::write(inv->args), R"({"a":1})");

  auto op = shell::parse_request(R"({"kind":"op","op":"save_dialog","args":{}})");
  ASSERT_TRUE(op);
  EXPECT_EQ(op->op, shell::Operation::SaveDialog);
  auto log = shell::parse_request(R"({"kind":"op","op":"log_error","args":{"message":"x"}})");
  ASSERT_TRUE(log);
  EXPECT_EQ(log->op, shell::Operation::LogError);

  const std::pair<const char*, const char*> bad[] = {
      {"not json", "malformed bridge message"},
      {"[]", "malformed bridge message"},
      {R"({"kind":"invoke"})", "malformed bridge message"},
      {R"({"kind":"eval","cmd":"x"})", "malformed bridge message"},
      {R"({"kind":"invoke","cmd":"x","args":[1]})", "malformed bridge message"},
      {R"({"kind":"op","op":"exit"})", "operation exit not allowed"},
      {R"({"kind":"op","op":"open_path","args":{}})", "operation open_path not allowed"},
  };
  for (const auto& [text, msg] : bad) {
    auto r = shell::parse_request(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), msg) << text;
  }
}

// GCC 12 at -O2 raises false -Warray-bounds and -Wstringop-overflow warnings inside char_traits on
// the strings built below with `std::string(n, c) + "..."`: it follows the move of the grown
// temporary through the short-string branch with the long string's length.
#ifndef __clang__  // clang knows not every one of these names
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
TEST(Bridge, APageErrorIsOneBoundedLogLine) {
  const std::string at_limit(shell::kMaxPageErrorBytes, 'a');
  // "é" is two bytes: a cut in its middle goes back to its first byte.
  const std::string split = std::string(shell::kMaxPageErrorBytes - 1, 'a') + "\xC3\xA9tail";
  const struct {
    std::string in, out;
  } cases[] = {
      {"TypeError: x is undefined", "TypeError: x is undefined"},
      {"first\nsecond\r\tthird", "first\\nsecond\\r\\tthird"},
      // A line the page could pass off as the program's own, and other control characters.
      {"x\n[2026-01-01 00:00:00] [error] forged", "x\\n[2026-01-01 00:00:00] [error] forged"},
      {std::string("nul\0bell\x07"
                   "del\x7F",
                   13),
       "nul\\x00bell\\x07del\\x7f"},
      {"caf\xC3\xA9 \xE2\x9C\x93", "caf\xC3\xA9 \xE2\x9C\x93"},
      {at_limit, at_limit},
      {at_limit + "b", at_limit + " [cut]"},
      {split, std::string(shell::kMaxPageErrorBytes - 1, 'a') + " [cut]"},
      // A four-byte emoji the limit falls in goes whole.
      {std::string(shell::kMaxPageErrorBytes - 2, 'a') + "\xF0\x9F\x98\x80tail",
       std::string(shell::kMaxPageErrorBytes - 2, 'a') + " [cut]"},
      // What the page sends in place of a lone surrogate is shown as it is.
      {"bad \xEF\xBF\xBD text", "bad \xEF\xBF\xBD text"},
      // C1 controls (U+0085 breaks lines in some viewers), the line and paragraph separators, and
      // the controls that turn text around: escaped, so no viewer shows them as breaks or shows
      // the text in another order than it was written.
      {"a\xC2\x85"
       "b\xC2\x80\xC2\x9F",
       "a\\u0085b\\u0080\\u009f"},
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9"
       "c",
       "a\\u2028b\\u2029c"},
      {"\xE2\x80\xAEtxt.exe\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD",
       "\\u202etxt.exe\\u202a\\u202b\\u202c\\u202d"},
      {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C",
       "\\u2066\\u2067\\u2068\\u2069\\u200e\\u200f\\u061c"},
      // Their neighbours are text: a no-break space, the joiner inside emoji sequences, a narrow
      // no-break space.
      {"\xC2\xA0\xE2\x80\x8D\xE2\x80\xAF", "\xC2\xA0\xE2\x80\x8D\xE2\x80\xAF"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::page_error_line(c.in), c.out) << c.in.substr(0, 40);

  // A megabyte of any one character is one line of bounded length.
  for (const std::string ch :
       {"\n", "a", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xAE", "\xF0\x9F\x98\x80"}) {
    std::string text;
    while (text.size() < 1'000'000) text += ch;
    const std::string line = shell::page_error_line(text);
    EXPECT_LE(line.size(), 4 * shell::kMaxPageErrorBytes) << ch;
    EXPECT_TRUE(line.ends_with(" [cut]")) << ch;
    for (const std::string_view raw : {"\n", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xAE"})
      EXPECT_EQ(line.find(raw), std::string::npos) << ch;
  }
  EXPECT_LE(shell::page_error_line(std::string(10'000'000, '\n')).size(),
            4 * shell::kMaxPageErrorBytes);
}
#ifndef __clang__
#pragma GCC diagnostic pop
#endif

TEST(Bridge, EnvelopesKeepTheReplyTextAsIs) {
  EXPECT_EQ(shell::envelope_ok(R"({"z":1,"a":2})"), R"({"ok":true,"value":{"z":1,"a":2}})");
  EXPECT_EQ(shell::envelope_error("not found: project 7 \"x\""),
            R"({"ok":false,"error":"not found: project 7 \"x\""})");
}

}  // namespace
