#pragma once
// The system's fixed patterns. Each is compiled once, on first use, and then shared read-only by
// every thread:
//
//   const regex::Regex& anchor_re() {
//     static const regex::Regex re = regex::Regex::fixed(R"((?is)<a\b[^>]*?href...)");
//     return re;
//   }
//
// Two engines, chosen by the text a pattern runs over:
//  - `Regex` (linear time) for anything that may see a whole page. Hostile markup costs
//    milliseconds, never minutes. `\d`, `\s` and `\w` are rewritten to their Unicode sets when the
//    pattern is compiled; `\b` stays ASCII, so a pattern that needs a Unicode word boundary
//    belongs to the other engine.
//  - `ShortTextRegex` (backtracking, JIT-compiled) for short, bounded texts that need a Unicode
//    `\b`. Its match limits are errors, never a silent "no match".
//
// Both follow one dialect: leftmost-first alternatives, `(?i)` and `(?s)` flags, UTF-8 text,
// matches that never overlap. Captured texts are views into the subject.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rt/result.hpp"

namespace regex {

// One match: group 0 is the whole match. A group that did not take part in the match is absent;
// a group that matched nothing is present and empty.
class Captures {
 public:
  Captures() = default;
  explicit Captures(std::vector<std::optional<std::string_view>> groups)
      : groups_(std::move(groups)) {}

  std::string_view whole() const { return *groups_[0]; }
  std::optional<std::string_view> group(std::size_t i) const {
    return i < groups_.size() ? groups_[i] : std::nullopt;
  }
  // The group's text, or empty when it did not take part.
  std::string_view group_or_empty(std::size_t i) const { return group(i).value_or(""); }
  std::size_t size() const { return groups_.size(); }

 private:
  std::vector<std::optional<std::string_view>> groups_;
};

// Called once per match by replace_all; returns the text that replaces it.
using Replacer = std::function<std::string(const Captures&)>;

// --- linear-time engine -------------------------------------------------------------------

class Regex {
 public:
  // The error text names the problem in the pattern.
  static Result<Regex, std::string> compile(std::string_view pattern);
  // For the system's fixed patterns: a pattern that does not compile is a programming error and
  // stops the program with "static regex" and the reason.
  static Regex fixed(std::string_view pattern);

  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  ~Regex();

  // The pattern as written, and the text actually handed to the engine.
  const std::string& pattern() const;
  const std::string& engine_pattern() const;
  std::size_t group_count() const;

  bool is_match(std::string_view text) const;
  std::optional<Captures> first(std::string_view text) const;
  std::vector<Captures> all(std::string_view text) const;
  // Every match replaced by `replacement`, taken literally (no group references).
  std::string replace_all(std::string_view text, std::string_view replacement) const;
  std::string replace_all(std::string_view text, const Replacer& replacer) const;

 private:
  struct Impl;
  explicit Regex(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The pattern text given to the linear-time engine: `\d`, `\D`, `\s`, `\S`, `\w` and `\W`
// replaced by their Unicode sets, inside and outside character classes. Other text is unchanged.
// Fails only for `\W` inside a character class, which the engine cannot express.
Result<std::string, std::string> unicode_classes(std::string_view pattern);

// --- backtracking engine for short texts ---------------------------------------------------

enum class MatchError {
  kLimit,        // the match or depth limit was hit: the text is too hard for this pattern
  kInvalidText,  // the subject is not valid UTF-8
  kOther,
};

struct ShortTextError {
  MatchError kind;
  std::string message;
};

class ShortTextRegex {
 public:
  static Result<ShortTextRegex, std::string> compile(std::string_view pattern);
  static ShortTextRegex fixed(std::string_view pattern);

  ShortTextRegex(ShortTextRegex&&) noexcept;
  ShortTextRegex& operator=(ShortTextRegex&&) noexcept;
  ~ShortTextRegex();

  const std::string& pattern() const;
  std::size_t group_count() const;

  Result<bool, ShortTextError> is_match(std::string_view text) const;
  Result<std::optional<Captures>, ShortTextError> first(std::string_view text) const;
  Result<std::vector<Captures>, ShortTextError> all(std::string_view text) const;
  Result<std::string, ShortTextError> replace_all(std::string_view text,
                                                  std::string_view replacement) const;
  Result<std::string, ShortTextError> replace_all(std::string_view text,
                                                  const Replacer& replacer) const;

 private:
  struct Impl;
  explicit ShortTextRegex(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace regex
