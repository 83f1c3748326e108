#pragma once
// The plain HTTP check of one lead's website: the home page (retried once with the other
// scheme), the site's status and audit, what the page shows about the business, a few further
// pages for an e-mail address and for people, and the finished record. A site's failures are
// outcomes in the record; the check itself never fails.
#include <stop_token>
#include <string>
#include <string_view>

#include "core/enrich/enrichment.hpp"
#include "platform/http/http.hpp"

namespace enrich {

// The most further pages fetched for an e-mail address.
inline constexpr size_t kMaxExtraPages = 3;
// The parked-page test reads this many characters of the home page.
inline constexpr size_t kParkedWindow = 20'000;
// A home page with a shorter text (in bytes) counts as empty.
inline constexpr size_t kEmptyPage = 500;

struct SiteCheck {
  std::string key;
  std::string name;
  std::string website;
  Enrichment record;
};

// A stop request aborts the requests in flight; the record is then meaningless and the caller
// drops it.
SiteCheck check_site(std::string_view key, std::string_view name, std::string_view website,
                     const http::Client& client, std::stop_token st = {});

// Fetches one further page and merges it (a page answered below 400 with a text); a textarea
// on it makes it the contact page when there is none yet. Failures change nothing.
void fetch_extra_page(const http::Client& client, std::string_view address, Enrichment& record,
                      std::stop_token st = {});

}  // namespace enrich
