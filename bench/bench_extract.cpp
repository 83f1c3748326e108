// Page analysis speed: each extractor and all of them together over a realistic 1 MB page, and
// all of them over each hostile 3 MB shape. Bytes per second are the page's bytes.
#include <benchmark/benchmark.h>

#include <string>

#include "core/audit/audit.hpp"
#include "core/enrich/contact_links.hpp"
#include "core/enrich/emails.hpp"
#include "core/enrich/hostile_shapes.hpp"
#include "core/enrich/people.hpp"
#include "core/enrich/phones.hpp"
#include "core/enrich/signals.hpp"
#include "core/enrich/socials.hpp"

namespace {

// A typical small-business page, repeated to 1 MB: a head with scripts (jQuery, tag manager,
// pixel), an inline style sheet and a JSON-LD block; a navigation bar with contact, about and team
// links; a services section of prose; a team section with names under headings and their roles;
// a testimonial; and a footer with e-mail addresses in several forms, phone numbers, social
// profiles, a WhatsApp link and the copyright line. Each repetition numbers its addresses so the
// lists grow as a long page's would.
std::string realistic_page() {
  std::string page;
  for (int i = 0; page.size() < 1'000'000; ++i) {
    const std::string n = std::to_string(i);
    page +=
        R"(<!DOCTYPE html><html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="generator" content="WordPress 6.4.2"><title>Acme Attorneys | Cape Town</title>
<link rel="stylesheet" href="/wp-content/themes/acme/style.css?ver=6.4.2">
<script src="/wp-includes/js/jquery/jquery.min.js?ver=3.7.1"></script>
<script async src="https://www.googletagmanager.com/gtag/js?id=G-ABC123"></script>
<script>window.dataLayer=window.dataLayer||[];function gtag(){dataLayer.push(arguments);}gtag('js',new Date());
gtag('config','G-ABC123');!function(f,b,e,v,n,t,s){if(f.fbq)return;n=f.fbq=function(){};}(window,document,'script',
'https://connect.facebook.net/en_US/fbevents.js');fbq('init','1234567890');</script>
<style>body{font-family:sans-serif;margin:0}.hero{padding:4rem 2rem;background:#123}.team-card h3{font-size:1.2rem}
nav a{color:#fff;text-decoration:none;margin:0 1rem}footer{background:#222;color:#ccc;padding:2rem}</style>
<script type="application/ld+json">{"@context":"https://schema.org","@type":"LegalService","name":"Acme Attorneys",
"telephone":"+27 21 555 )" +
        n + R"(","founder":{"@type":"Person","name":"Jane Doe","jobTitle":"Founder"}}</script>
</head><body><header><nav><a href="/">Home</a><a href="/about-us/">About us</a><a href="/our-team/">Our team</a>
<a href="/services/">Services</a><a href="/contact-us/">Contact</a><a href="/blog/post-)" +
        n + R"(/">Blog</a></nav></header>
<main><section class="hero"><h1>Trusted legal advice since 1998</h1><p>We help families and businesses with
conveyancing, wills and estates, labour disputes and commercial contracts. Our attorneys speak English, Afrikaans
and isiXhosa, and we offer a free first consultation for new clients.</p><a href="/get-in-touch/">Get in touch</a></section>
<section class="services"><h2>Our services</h2><ul><li>Property transfers and bonds</li><li>Wills, trusts and estates</li>
<li>Labour law and CCMA representation</li><li>Commercial contracts and company law</li></ul>
<p>Every matter is handled by a qualified attorney who keeps you informed at every step. Fees are agreed upfront.</p></section>
<section class="team"><h2>Meet the team</h2><div class="team-card"><h3>John Smith</h3><p>Managing Partner</p>
<p>John has practised property law for twenty years.</p></div><div class="team-card"><h3>Mary Jones</h3>
<p>Senior Associate</p></div><div class="team-card"><h3>Peter van der Merwe</h3><p>Conveyancer</p></div></section>
<section class="testimonial"><blockquote>"Acme sorted out our transfer in weeks." <strong>Happy Client</strong></blockquote></section>
</main><footer><p>Email <a href="mailto:info@acme.co.za">info@acme.co.za</a> or write to accounts)" +
        n + R"(&#64;acme.co.za,
bookings )" +
        n +
        R"( [at] acme [dot] co [dot] za.</p><p>Tel: <a href="tel:+27215550100">021 555 0100</a> | Fax 021 555 )" +
        std::to_string(1000 + i % 9000) + R"(</p>
<p><a href="https://www.facebook.com/AcmeAttorneys/">Facebook</a> <a href="https://www.linkedin.com/company/acme-attorneys">LinkedIn</a>
<a href="https://wa.me/27825550100">WhatsApp</a></p><p>&copy; 2015 - 2024 Acme Attorneys Inc. All rights reserved.</p>
<p><a href="/privacy-policy/">Privacy</a> <a href="/contact-us/#map">Find us</a></p></footer></body></html>
)";
  }
  return page;
}

const std::string& page() {
  static const std::string p = realistic_page();
  return p;
}

template <class F>
void run(benchmark::State& state, const std::string& html, F f) {
  for (auto _ : state) benchmark::DoNotOptimize(f(html));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(html.size()));
}

std::size_t all_extractors(const std::string& html) {
  std::size_t n = 0;
  n += audit::audit_page(html, 2024).platform.size();  // contact form included
  const auto emails = enrich::find_emails(html);
  n += emails.size() + enrich::best_email(emails, "acme.co.za").has_value();
  n += enrich::find_people(html).size();
  n += enrich::find_phones(html).size();
  n += enrich::find_socials(html).facebook.has_value();
  n += enrich::detect_signals(html).analytics;
  n += enrich::find_contact_links(html, "https://www.acme.co.za/").size();
  n += enrich::visible_text(html).size();
  n += enrich::spa_shell_re().is_match(html);
  return n;
}

struct Extractor {
  const char* name;
  std::size_t (*fn)(const std::string&);
};

const Extractor kExtractors[] = {
    {"All", all_extractors},
    {"Audit", [](const std::string& h) -> std::size_t { return audit::audit_page(h, 2024).html5; }},
    {"ContactForm", [](const std::string& h) -> std::size_t { return audit::has_contact_form(h); }},
    {"Emails",
     [](const std::string& h) -> std::size_t {
       return enrich::best_email(enrich::find_emails(h), "acme.co.za").has_value();
     }},
    {"People", [](const std::string& h) -> std::size_t { return enrich::find_people(h).size(); }},
    {"Phones", [](const std::string& h) -> std::size_t { return enrich::find_phones(h).size(); }},
    {"Socials",
     [](const std::string& h) -> std::size_t {
       return enrich::find_socials(h).facebook.has_value();
     }},
    {"Signals",
     [](const std::string& h) -> std::size_t { return enrich::detect_signals(h).analytics; }},
    {"ContactLinks",
     [](const std::string& h) -> std::size_t {
       return enrich::find_contact_links(h, "https://www.acme.co.za/").size();
     }},
    {"VisibleText",
     [](const std::string& h) -> std::size_t { return enrich::visible_text(h).size(); }},
    {"AppShell",
     [](const std::string& h) -> std::size_t { return enrich::spa_shell_re().is_match(h); }},
};

// Realistic/<extractor> runs until the timing is stable; Hostile/<shape>/<extractor> runs twice,
// since one shape is enough to see whether a scan stays linear.
const int kRegistered = [] {
  for (const Extractor& e : kExtractors) {
    benchmark::RegisterBenchmark((std::string("Realistic/") + e.name).c_str(),
                                 [&e](benchmark::State& s) { run(s, page(), e.fn); })
        ->Unit(benchmark::kMillisecond);
  }
  static const auto shapes = enrich::hostile::shapes();
  for (const auto& shape : shapes) {
    for (const Extractor& e : kExtractors) {
      benchmark::RegisterBenchmark(("Hostile/" + shape.name + "/" + e.name).c_str(),
                                   [&shape, &e](benchmark::State& s) { run(s, shape.html, e.fn); })
          ->Unit(benchmark::kMillisecond)
          ->Iterations(2);
    }
  }
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
