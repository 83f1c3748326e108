// Opening a lead's contact page in the outreach tab and filling its form.
#include <chrono>
#include <optional>
#include <string>

#include "core/audit/fetch.hpp"
#include "core/browser/browser.hpp"
#include "core/enrich/contact_links.hpp"
#include "core/flows/contact_form/contact_form.hpp"
#include "platform/rt/timeouts.hpp"

namespace contact_form {
namespace {

// The contact link of the site's raw HTML, when the fetch answers in time with a page.
std::optional<std::string> link_from_fetch(const http::Client& client, const std::string& address,
                                           std::stop_token st) {
  auto page = audit::fetch_page(client, address, st, rt::timeouts().contact_fetch);
  // An error status counts as no link even when its body has one; the caller then opens the site
  // itself and searches the rendered page.
  if (!page || page->status >= 400 || page->html.empty()) return std::nullopt;
  auto link = enrich::contact_page_link(page->html, page->final_url);
  if (!link) return std::nullopt;
  return link->href();
}

// As much of the page's markup as a fetch would read; a page can build far more.
Result<std::string, CoreError> markup(const cdp::Page& page, std::stop_token st) {
  return browser::read_markup(page, audit::kBodyLimit, st);
}

// The result is dropped on purpose: when no box shows up in time the fill still runs, and its
// report says what was found.
void wait_for_box(const cdp::Page& page, std::stop_token st) {
  (void)browser::wait_for(page, TEXTAREA_READY_SCRIPT, rt::timeouts().message_box_wait, st);
}

}  // namespace

// The flags are cleared before storage is touched, and the catch covers pages where the browser
// refuses access to sessionStorage.
void reset_submit_flags(const cdp::Page& page, std::stop_token st) {
  (void)page.evaluate(
      "window.__cvSubmitted = false; window.__cvClicked = false;"
      " try { sessionStorage.removeItem('__cvSent'); } catch (e) {} true",
      st);
}

Result<flows::FillReport, CoreError> open_and_fill(
    const cdp::Page& page, const http::Client* client, std::string_view contact_url,
    std::string_view website, const flows::FillValues& values, std::stop_token st) {
  const std::string site = audit::normalize_url(website);
  std::optional<std::string> link;
  // A saved contact page wins and skips the fetch. It is used as stored, while the website address
  // is normalized first.
  if (!contact_url.empty()) {
    link = std::string(contact_url);
  } else if (client && !site.empty()) {
    link = link_from_fetch(*client, site, st);
  }

  const std::string target = link ? *link : site;
  if (auto r = browser::go_to(page, target, st); !r) return fail(std::move(r.error()));

  std::string before;
  if (link) {
    wait_for_box(page, st);
    // Read after the wait, so a redirect the page makes in the meantime is already in the address.
    before = browser::current_url(page, st);
  } else {
    auto html = markup(page, st);
    if (!html) return fail(std::move(html.error()));
    std::string here = browser::current_url(page, st);
    // Stays false only when the first markup had no contact link and no message box appeared
    // during the wait; only then is a second look worth its cost.
    bool settled = false;
    if (auto found = enrich::contact_page_link(*html, here)) {
      if (auto r = browser::go_to(page, found->href(), st); !r) return fail(std::move(r.error()));
      wait_for_box(page, st);
      settled = true;
    } else if (browser::wait_for(page, TEXTAREA_READY_SCRIPT, rt::timeouts().message_box_wait,
                                 st)) {
      settled = true;
    }
    // Scripts may have added links during the wait, so the markup and the address are read afresh.
    // The first candidate is followed; with none, the fill runs on the page the tab already shows.
    if (!settled) {
      auto again = markup(page, st);
      if (!again) return fail(std::move(again.error()));
      here = browser::current_url(page, st);
      auto candidates = enrich::contact_link_urls(*again, here);
      if (!candidates.empty()) {
        if (auto r = browser::go_to(page, candidates.front().href(), st); !r)
          return fail(std::move(r.error()));
        wait_for_box(page, st);
      }
    }
    before = browser::current_url(page, st);
  }

  // Only a send made after this fill belongs to it.
  reset_submit_flags(page, st);
  // The reset has to come before this call and after the last navigation, since the flags live on
  // the document's window.
  auto report = fill_form(page, values, st);
  if (!report) return fail(std::move(report.error()));
  // An address the fill script reported itself is kept.
  if (report->url.empty()) report->url = before;
  return std::move(*report);
}

}  // namespace contact_form
