// Phones and the WhatsApp number.
#include "core/enrich/phones.hpp"
#include "fuzz/fuzz_common.hpp"

namespace {
std::size_t digits(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += c >= '0' && c <= '9';
  return n;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string html = fuzz::page_text(data, size);
  const auto phones = enrich::find_phones(html);
  for (std::size_t i = 0; i < phones.size(); ++i) {
    FUZZ_CHECK(digits(phones[i]) >= 9 && digits(phones[i]) <= 13);
    if (phones.size() <= 2000) {
      for (std::size_t j = 0; j < i; ++j) FUZZ_CHECK(!enrich::same_phone(phones[i], phones[j]));
    }
  }
  if (auto w = enrich::whatsapp_number(html)) {
    FUZZ_CHECK(w->size() >= 9 && w->size() <= 16 && (*w)[0] == '+');
    FUZZ_CHECK(digits(*w) == w->size() - 1);
  }
  return 0;
}
