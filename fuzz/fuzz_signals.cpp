// Marketing, booking and chat signals, and the application shell.
#include "core/enrich/signals.hpp"
#include "fuzz/fuzz_common.hpp"

namespace {
// The name given is the first row of the table that matches.
void check_first(const std::optional<std::string>& got, const std::vector<enrich::ToolRow>& rows,
                 std::string_view html) {
  for (const auto& r : rows) {
    if (r.re->is_match(html)) {
      FUZZ_CHECK(got && *got == r.name);
      return;
    }
  }
  FUZZ_CHECK(!got);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string html = fuzz::page_text(data, size);
  const auto s = enrich::detect_signals(html);
  check_first(s.booking, enrich::booking_table(), html);
  check_first(s.live_chat, enrich::live_chat_table(), html);
  FUZZ_CHECK(s.analytics == enrich::analytics_re().is_match(html));
  (void)enrich::spa_shell_re().is_match(html);
  return 0;
}
