/*
 * Compiles patterns for RE2 and runs them over UTF-8 text. compile() first rewrites the character
 * classes and then builds the engine object; each search passes its text through anchored_view()
 * and, except for is_match(), goes through re2_find(). all() and replace_all() let each_match()
 * choose the positions to search from. Captures hold views into the subject, so the subject must
 * outlive them. A moved-from Regex has no Impl left and may only be assigned to or destroyed.
 */
#include "platform/regex/regex.hpp"

#include <re2/re2.h>

#include "platform/regex/walk.hpp"

namespace regex {

using detail::anchored_view;
using detail::each_match;
using detail::stop_program;

// --- linear-time engine -------------------------------------------------------------------

struct Regex::Impl {
  std::string pattern;
  std::string engine_pattern;
  std::unique_ptr<re2::RE2> re;
  // Capturing groups in the pattern, not counting group 0, the whole match.
  int groups = 0;
};

Regex::Regex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defined here because deleting an Impl needs its full
// definition, which the header does not have.
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

Result<Regex, std::string> Regex::compile(std::string_view pattern) {
  auto rewritten = unicode_classes(pattern);
  if (!rewritten) return fail(rewritten.error());
  re2::RE2::Options opts;
  // A budget of 64 MiB for the compiled pattern and its matching caches; a pattern too large for
  // it fails to compile.
  opts.set_max_mem(64 << 20);
  // The reason goes back to the caller as the error, so RE2 need not print it as well.
  opts.set_log_errors(false);
  opts.set_encoding(re2::RE2::Options::EncodingUTF8);
  auto impl = std::make_unique<Impl>();
  impl->pattern = std::string(pattern);
  impl->engine_pattern = std::move(*rewritten);
  impl->re = std::make_unique<re2::RE2>(impl->engine_pattern, opts);
  if (!impl->re->ok()) return fail(impl->re->error());
  impl->groups = impl->re->NumberOfCapturingGroups();
  return Regex(std::move(impl));
}

Regex Regex::fixed(std::string_view pattern) {
  auto r = compile(pattern);
  // stop_program() must not return, since the result is dereferenced right after it.
  if (!r) stop_program(pattern, r.error());
  return std::move(*r);
}

const std::string& Regex::pattern() const {
  return impl_->pattern;
}
const std::string& Regex::engine_pattern() const {
  return impl_->engine_pattern;
}
std::size_t Regex::group_count() const {
  return static_cast<std::size_t>(impl_->groups);
}

bool Regex::is_match(std::string_view text) const {
  text = anchored_view(text);
  return impl_->re->Match(re2::StringPiece(text.data(), text.size()), 0, text.size(),
                          re2::RE2::UNANCHORED, nullptr, 0);
}

namespace {

// Finds the first match at or after pos. The whole text is handed over together with pos, not a
// cut-off tail, so that "^" and "\b" still see what stands before the position.
std::optional<Captures> re2_find(const re2::RE2& re, int groups, std::string_view text,
                                 std::size_t pos) {
  const int n = groups + 1;
  std::vector<re2::StringPiece> sub(static_cast<std::size_t>(n));
  if (!re.Match(re2::StringPiece(text.data(), text.size()), pos, text.size(), re2::RE2::UNANCHORED,
                sub.data(), n))
    return std::nullopt;
  std::vector<std::optional<std::string_view>> out;
  out.reserve(sub.size());
  for (const auto& s : sub) {
    // RE2 marks a group that took no part with a null pointer. A group that matched an empty
    // stretch has a valid pointer and length 0, and stays present.
    if (s.data() == nullptr) {
      out.emplace_back(std::nullopt);
    } else {
      out.emplace_back(std::string_view(s.data(), s.size()));
    }
  }
  return Captures(std::move(out));
}

}  // namespace

std::optional<Captures> Regex::first(std::string_view text) const {
  return re2_find(*impl_->re, impl_->groups, anchored_view(text), 0);
}

std::vector<Captures> Regex::all(std::string_view text) const {
  text = anchored_view(text);
  std::vector<Captures> out;
  each_match(
      text,
      [&](std::size_t pos, bool) -> Result<std::optional<Captures>, int> {
        // The search itself cannot fail, so the error side of the Result is never used here.
        return re2_find(*impl_->re, impl_->groups, text, pos);
      },
      [&](const Captures& c) { out.push_back(c); });
  return out;
}

std::string Regex::replace_all(std::string_view text, std::string_view replacement) const {
  // The replacement is returned as it is, without looking for group references, so a backslash or
  // a digit in it has no special meaning.
  return replace_all(text, [replacement](const Captures&) { return std::string(replacement); });
}

std::string Regex::replace_all(std::string_view text, const Replacer& replacer) const {
  text = anchored_view(text);
  std::string out;
  std::size_t copied = 0;
  each_match(
      text,
      [&](std::size_t pos, bool) -> Result<std::optional<Captures>, int> {
        return re2_find(*impl_->re, impl_->groups, text, pos);
      },
      [&](const Captures& c) {
        // The offset is a pointer difference, valid because the match is a view into this same
        // text. Replacing digits in "a1b2" with "#": the first match has s = 1, so "a" and "#" are
        // added and copied becomes 2; the second has s = 3 and adds "b" and "#".
        const auto s = static_cast<std::size_t>(c.whole().data() - text.data());
        out.append(text.substr(copied, s - copied));
        out += replacer(c);
        copied = s + c.whole().size();
      });
  // Adds what follows the last match, or the whole text when nothing matched and copied is still
  // 0.
  out.append(text.substr(copied));
  return out;
}

}  // namespace regex
