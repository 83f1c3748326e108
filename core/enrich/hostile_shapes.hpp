/*
 * Builds a list of named HTML texts that repeat awkward constructs in bulk, so that a scan which
 * restarts or looks back shows its cost. shapes fills the list through its add helper, mostly with
 * repeat_to, and with loops where the pieces must differ from one another. The size argument
 * steers the repeated shapes, while the JSON-LD and 300,000-item shapes have fixed counts and
 * ignore it.
 */
#pragma once
// Hostile page shapes of about 3 MB each, built in memory. Every site a lead names is untrusted
// input; these are the shapes that make pattern scans or duplicate tests superlinear when written
// naively. Shared by the hostile-page test and the benchmark.
#include <string>
#include <vector>

namespace enrich::hostile {

struct Shape {
  std::string name;
  std::string html;
};

// Appends whole pieces only, so the result can run past size: a 5-byte piece with size 12 gives 15
// bytes. The piece must not be empty, or the loop would never end for a size above zero.
inline std::string repeat_to(std::string_view piece, std::size_t size) {
  std::string s;
  s.reserve(size + piece.size());
  while (s.size() < size) s.append(piece);
  return s;
}

inline std::vector<Shape> shapes(std::size_t size = 3'000'000) {
  std::vector<Shape> out;
  auto add = [&](std::string name, std::string html) {
    out.push_back({std::move(name), std::move(html)});
  };
  add("script and style openers without a closing script",
      repeat_to("<script><style></style>", size));
  // No closing heading, strong or b tag ever comes, so a lazy match from each opener would read on
  // to the end of the text. The class branch does accept the closing i tag.
  add("b with a name class closed by another tag", repeat_to("<b class=\"name\">x</i>", size));
  add("h2 never closed around a name element", repeat_to("<h2><i class=\"name\">x</i>", size));
  add("opening tags that never reach their >", repeat_to("<b class=\"name\" <h2 <script ", size));
  add("form flood", repeat_to("<form", size));
  add("form flood with one textarea at the end", repeat_to("<form", size) + "<textarea>");
  add("unclosed anchors", repeat_to("<a href=\"x\">", size));
  add("anchors without a closing quote", repeat_to("<a href=\"", size));
  {
    std::string s;
    // The 2,000 filler characters fill the window that role_after searches and hold no job title,
    // so the name is never kept and each heading is searched afresh.
    for (int i = 0; s.size() < size; ++i) s += "<h3>Jane Doe</h3>" + std::string(2000, 'z') + " ";
    add("name headings 2,000 characters apart", std::move(s));
  }
  add("name headings back to back without roles", repeat_to("<h3>Jane Doe</h3>", size));
  {
    // Every name distinct, so each one's 2,000-character window is searched for the next name
    // through elements that are never closed by their own tag.
    std::string s;
    for (std::size_t i = 0; s.size() < size; ++i) {
      std::string last = "Zz";
      // Writes i in base 26, lowest digit first, so no two names agree: 0 gives "Zz", 1 gives
      // "Zzb" and 27 gives "Zzbb".
      for (std::size_t k = i; k; k /= 26) last.push_back(static_cast<char>('a' + k % 26));
      s += "<p class=\"name\">Jane " + last + "</p>" + repeat_to("<b class=\"name\">x</i>", 90);
    }
    add("distinct names among b elements closed by another tag", std::move(s));
  }
  add("run of address characters", std::string(size, 'a'));
  add("run of digits", std::string(size, '7'));
  add("copyright sign then blanks", "\xc2\xa9" + std::string(size, ' '));
  add("copyright sign then digits", "\xc2\xa9" + std::string(size, '2'));
  add("copyright sign then address characters", "\xc2\xa9" + std::string(size, 'a'));
  add("mailto then address characters", "mailto:" + std::string(size, 'a'));
  add("mailto then blanks", "mailto:" + std::string(size, ' '));
  add("mailto then digits", "mailto:" + std::string(size, '7'));
  add("at entities", repeat_to("&#64;", size));
  add("amp entities", repeat_to("&amp;", size));
  {
    std::string s = "<script type=\"application/ld+json\">";
    s += std::string(1'000'000, '[') + std::string(1'000'000, ']') + "</script>";
    add("JSON-LD nested a million arrays deep", std::move(s));
  }
  {
    std::string s = "<script type=\"application/ld+json\">[";
    for (int i = 0; i < 100'000; ++i) {
      if (i) s += ',';
      s += "{\"@type\":\"Person\",\"name\":\"Jane Doe\"}";
    }
    s += "]</script>";
    add("JSON-LD with 100,000 people", std::move(s));
  }
  add("share links",
      repeat_to("<a href=\"https://www.facebook.com/sharer/sharer.php?u=x\">s</a> ", size));
  {
    std::string s;
    for (int i = 0; i < 300'000; ++i) s += "a" + std::to_string(i) + "@acme.com ";
    add("300,000 addresses", std::move(s));
  }
  {
    std::string s;
    for (int i = 0; i < 300'000; ++i) {
      // Nine digits that differ for each i, so same_phone finds no two alike: i = 1234 gives "010
      // 000 1234".
      const std::string n = std::to_string(100'000'000 + i);
      s += "0" + n.substr(0, 2) + " " + n.substr(2, 3) + " " + n.substr(5) + " ";
    }
    add("300,000 phone numbers", std::move(s));
  }
  {
    std::string s;
    for (int i = 0; i < 300'000; ++i) s += "<a href=\"/contact/" + std::to_string(i) + "\">c</a>";
    add("300,000 contact links", std::move(s));
  }
  return out;
}

}  // namespace enrich::hostile
