#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "platform/regex/regex.hpp"
#include "platform/regex/walk.hpp"

namespace regex {

namespace {

// Far above what a short text needs, far below what would stall a thread: a pattern that hits
// it on a short text is reported, never taken for "no match".
constexpr std::uint32_t kMatchLimit = 1'000'000;
constexpr std::uint32_t kDepthLimit = 10'000;

std::string pcre2_message(int code) {
  PCRE2_UCHAR buf[256];
  int n = pcre2_get_error_message(code, buf, sizeof buf);
  if (n < 0) return "error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

struct CodeFree {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct ContextFree {
  void operator()(pcre2_match_context* c) const { pcre2_match_context_free(c); }
};
struct DataFree {
  void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};
struct JitStackFree {
  void operator()(pcre2_jit_stack* s) const { pcre2_jit_stack_free(s); }
};

// The compiled pattern and its match context are shared by every thread, but a JIT stack may be
// used by one match at a time, so each thread brings its own. Larger than the 32 KB default so
// that a repeated group over a few thousand bytes ends by the match limit, not the stack.
pcre2_jit_stack* thread_jit_stack(void*) {
  thread_local std::unique_ptr<pcre2_jit_stack, JitStackFree> stack(
      pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr));
  return stack.get();  // null falls back to the default stack
}

}  // namespace

struct ShortTextRegex::Impl {
  std::string pattern;
  std::unique_ptr<pcre2_code, CodeFree> code;
  std::unique_ptr<pcre2_match_context, ContextFree> context;
  std::uint32_t groups = 0;

  using Found = Result<std::optional<Captures>, ShortTextError>;

  // One search from `pos`. The subject's UTF-8 is checked on the first search only; later
  // searches of the same subject skip the check, which would otherwise cost the whole text each
  // time.
  Found find(std::string_view text, std::size_t pos, bool check_utf) const {
    std::unique_ptr<pcre2_match_data, DataFree> md(
        pcre2_match_data_create_from_pattern(code.get(), nullptr));
    if (!md) return fail(ShortTextError{MatchError::kOther, "out of memory"});
    const int rc = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                               pos, check_utf ? 0 : PCRE2_NO_UTF_CHECK, md.get(), context.get());
    if (rc == PCRE2_ERROR_NOMATCH) return std::optional<Captures>();
    if (rc < 0) {
      MatchError kind = MatchError::kOther;
      if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
          rc == PCRE2_ERROR_HEAPLIMIT || rc == PCRE2_ERROR_JIT_STACKLIMIT) {
        kind = MatchError::kLimit;
      } else if (rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21) {
        kind = MatchError::kInvalidText;
      }
      return fail(ShortTextError{kind, pcre2_message(rc)});
    }
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    std::vector<std::optional<std::string_view>> out;
    out.reserve(groups + 1);
    for (std::uint32_t i = 0; i <= groups; ++i) {
      // Groups past the highest one that matched are reported as unset too.
      if (i >= static_cast<std::uint32_t>(rc) || ov[2 * i] == PCRE2_UNSET) {
        out.emplace_back(std::nullopt);
      } else {
        out.emplace_back(text.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]));
      }
    }
    return std::optional<Captures>(Captures(std::move(out)));
  }
};

ShortTextRegex::ShortTextRegex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ShortTextRegex::ShortTextRegex(ShortTextRegex&&) noexcept = default;
ShortTextRegex& ShortTextRegex::operator=(ShortTextRegex&&) noexcept = default;
ShortTextRegex::~ShortTextRegex() = default;

Result<ShortTextRegex, std::string> ShortTextRegex::compile(std::string_view pattern) {
  int err = 0;
  PCRE2_SIZE offset = 0;
  auto impl = std::make_unique<Impl>();
  impl->pattern = std::string(pattern);
  impl->code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                 PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &err, &offset,
                                 nullptr));
  if (!impl->code) return fail(pcre2_message(err) + " at offset " + std::to_string(offset));
  // Without the JIT, matching falls back to the slow interpreter; the engine is only worth
  // using here with it.
  if (int rc = pcre2_jit_compile(impl->code.get(), PCRE2_JIT_COMPLETE); rc != 0)
    return fail("JIT compilation failed: " + pcre2_message(rc));
  impl->context.reset(pcre2_match_context_create(nullptr));
  if (!impl->context) return fail(std::string("out of memory"));
  pcre2_set_match_limit(impl->context.get(), kMatchLimit);
  pcre2_set_depth_limit(impl->context.get(), kDepthLimit);
  pcre2_jit_stack_assign(impl->context.get(), thread_jit_stack, nullptr);
  pcre2_pattern_info(impl->code.get(), PCRE2_INFO_CAPTURECOUNT, &impl->groups);
  return ShortTextRegex(std::move(impl));
}

ShortTextRegex ShortTextRegex::fixed(std::string_view pattern) {
  auto r = compile(pattern);
  if (!r) detail::stop_program(pattern, r.error());
  return std::move(*r);
}

const std::string& ShortTextRegex::pattern() const {
  return impl_->pattern;
}
std::size_t ShortTextRegex::group_count() const {
  return impl_->groups;
}

Result<bool, ShortTextError> ShortTextRegex::is_match(std::string_view text) const {
  auto m = impl_->find(detail::anchored_view(text), 0, true);
  if (!m) return fail(m.error());
  return m->has_value();
}

Result<std::optional<Captures>, ShortTextError> ShortTextRegex::first(std::string_view text) const {
  return impl_->find(detail::anchored_view(text), 0, true);
}

Result<std::vector<Captures>, ShortTextError> ShortTextRegex::all(std::string_view text) const {
  text = detail::anchored_view(text);
  std::vector<Captures> out;
  auto r = detail::each_match(
      text, [&](std::size_t pos, bool first) { return impl_->find(text, pos, first); },
      [&](const Captures& c) { out.push_back(c); });
  if (!r) return fail(r.error());
  return out;
}

Result<std::string, ShortTextError> ShortTextRegex::replace_all(
    std::string_view text, std::string_view replacement) const {
  return replace_all(text, [replacement](const Captures&) { return std::string(replacement); });
}

Result<std::string, ShortTextError> ShortTextRegex::replace_all(std::string_view text,
                                                                const Replacer& replacer) const {
  text = detail::anchored_view(text);
  std::string out;
  std::size_t copied = 0;
  auto r = detail::each_match(
      text, [&](std::size_t pos, bool first) { return impl_->find(text, pos, first); },
      [&](const Captures& c) {
        const auto s = static_cast<std::size_t>(c.whole().data() - text.data());
        out.append(text.substr(copied, s - copied));
        out += replacer(c);
        copied = s + c.whole().size();
      });
  if (!r) return fail(r.error());
  out.append(text.substr(copied));
  return out;
}

}  // namespace regex
