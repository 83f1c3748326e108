#include "core/enrich/check.hpp"

#include <algorithm>
#include <cmath>

#include "core/audit/fetch.hpp"
#include "core/enrich/contact_links.hpp"
#include "core/enrich/emails.hpp"
#include "core/enrich/socials.hpp"
#include "core/enrich/unicode.hpp"
#include "platform/url/url.hpp"

namespace enrich {
namespace {

bool blocking_status(uint16_t status) {
  return status == 401 || status == 403 || status == 429 || status == 503;
}

bool has_own_address(const Enrichment& r, std::string_view domain) {
  return std::any_of(r.emails.begin(), r.emails.end(),
                     [&](const std::string& e) { return email_on_domain(e, domain); });
}

}  // namespace

void fetch_extra_page(const http::Client& client, std::string_view address, Enrichment& record,
                      std::stop_token st) {
  auto page = audit::fetch_page(client, address, st);
  if (!page || page->status >= 400 || page->html.empty()) return;
  merge_page(record, page->html, page->final_url);
  if (!record.contact_url && has_textarea(page->html)) record.contact_url = page->final_url;
}

SiteCheck check_site(std::string_view key, std::string_view name, std::string_view website,
                     const http::Client& client, std::stop_token st) {
  SiteCheck out{std::string(key), std::string(name), std::string(website), {}};
  Enrichment& r = out.record;

  const std::string address = audit::normalize_url(website);
  if (address.empty()) {
    r.health = audit::health_for_status("no_website");
    r.status = EnrichStatus::NoWebsite;
    return out;
  }
  if (audit::is_social_only(address)) {
    r.socials = find_socials(address);
    r.health = audit::health_for_status("social_only");
    r.status = EnrichStatus::SocialOnly;
    return out;
  }

  // Home page; the other scheme once, but the first failure names the site's status.
  auto home = audit::fetch_page(client, address, st);
  if (!home) {
    http::Error first = std::move(home.error());
    home = audit::fetch_page(client, audit::swap_scheme(address), st);
    if (!home) {
      r.health = audit::health_for_status(audit::classify_fetch_error(first));
      r.status = EnrichStatus::Unreachable;
      return out;
    }
  }
  const std::string home_url = home->final_url;
  const std::string& html = home->html;

  audit::SiteFacts facts = audit::SiteFacts::with_status("");
  facts.response_secs = std::round(home->elapsed_secs * 100.0) / 100.0;
  if (home->status >= 400) {
    facts.site_status = "http_" + std::to_string(home->status);
    r.health = audit::build_health(facts);
    r.site_url = home_url;
    r.status = blocking_status(home->status) ? EnrichStatus::Blocked : EnrichStatus::Unreachable;
    return out;
  }
  if (audit::parked_re().is_match(uni::first_chars(html, kParkedWindow)) ||
      html.size() < kEmptyPage) {
    facts.site_status = "parked_or_empty";
  } else {
    facts.site_status = "ok";
    if (home_url.starts_with("https://")) {
      facts.https = audit::Https::Yes;
    } else {
      http::Request head;
      head.method = http::Method::Head;
      head.url = audit::swap_scheme(home_url);
      facts.https = client.send(head, st) ? audit::Https::NotForced : audit::Https::No;
    }
    facts.apply(audit::audit_page(html, audit::current_year()));
  }

  const std::string domain = site_domain(home_url);
  r.health = audit::build_health(facts);
  r.facts = std::move(facts);
  r.site_url = home_url;
  r.status = EnrichStatus::NotFound;
  merge_page(r, html, home_url);

  std::vector<ContactLink> candidates = find_contact_links(html, home_url);
  for (const ContactLink& c : candidates) {
    if (c.score >= 90) {
      r.contact_url = c.url.href();
      break;
    }
  }

  std::vector<std::string> visited;
  if (!has_own_address(r, domain)) {
    std::vector<std::string> pages;
    if (!candidates.empty()) {
      for (const ContactLink& c : candidates) pages.push_back(c.url.href());
    } else if (auto base = url::parse(home_url)) {
      for (const char* path : {"/contact", "/contact-us", "/about"}) {
        if (auto joined = url::join(*base, path)) pages.push_back(joined->href());
      }
    }
    for (size_t i = 0; i < pages.size() && i < kMaxExtraPages; ++i) {
      visited.push_back(pages[i]);
      fetch_extra_page(client, pages[i], r, st);
      if (has_own_address(r, domain)) break;
    }
  }

  if (r.people.empty()) {
    const ContactLink* people_page = nullptr;
    for (const ContactLink& c : candidates) {
      if (c.score <= 50 && (!people_page || c.score < people_page->score)) people_page = &c;
    }
    if (people_page) {
      std::string href = people_page->url.href();
      if (std::find(visited.begin(), visited.end(), href) == visited.end())
        fetch_extra_page(client, href, r, st);
    }
  }

  finalize(r, domain);
  if (!r.email) r.needs_browser = needs_browser(html);
  if (!r.contact_url && has_textarea(html)) r.contact_url = home_url;
  return out;
}

}  // namespace enrich
