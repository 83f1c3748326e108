#pragma once
// The matches of the name-candidate pattern, found in linear time. The pattern's first branch
// (a heading, strong or b element) keeps trying to reach its closing tag to the end of the page
// when that tag never comes, and a find-all starts a new search after every match, so on hostile
// markup the pattern itself costs minutes. This scan gives the same matches: each opening tag is
// found by a search that only moves forward, and the closing tags are located once per page.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace enrich::detail {

struct NameMatch {
  std::size_t start = 0;  // the whole match
  std::size_t end = 0;
  std::size_t group_start = 0;  // the content of the element
  std::size_t group_end = 0;
  int group = 1;  // 1: heading, strong or b; 2: an element whose class mentions "name"
};

// The closing tags of a whole text, by start position, and the places where the second branch's
// opening tag can start at all.
struct Closers {
  explicit Closers(std::string_view text);
  std::vector<std::size_t> a_start, a_len;  // </h2> to </h6>, </strong>, </b>
  std::vector<std::size_t> b_start, b_len;  // any </tag>
  // Every "<" followed by a letter or digit whose tag holds, before its first ">", a class
  // attribute whose quoted value contains "name". An opening tag of the second branch can only
  // start at one of them, so a search never walks through text that holds none.
  std::vector<std::size_t> b_candidates;
};

// The pattern's successive matches over text[lo, hi), as if that range were the whole subject.
class NameScanner {
 public:
  NameScanner(std::string_view text, const Closers& closers, std::size_t lo, std::size_t hi);
  std::optional<NameMatch> next();

 private:
  struct Opener {
    bool searched = false;
    std::size_t from = 0;
    std::optional<std::pair<std::size_t, std::size_t>> found;  // start, end of the opening tag
  };
  std::optional<std::pair<std::size_t, std::size_t>> opener(int branch, std::size_t p);

  std::string_view text_;
  const Closers& closers_;
  std::size_t p_;
  std::size_t hi_;
  std::optional<std::size_t> last_close_[2];  // start of the last closer of each branch in range
  Opener open_[2];
};

// All matches over the whole text (tests compare this with the pattern itself).
std::vector<NameMatch> name_candidates(std::string_view text);

}  // namespace enrich::detail
