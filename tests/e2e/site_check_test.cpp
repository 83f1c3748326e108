// Website checks end to end: corvantis-headless with a temporary data folder, leads written
// into its leads.db through the store before it starts, lead websites on the local site server
// (reached through the test allowance), the browser pass in the test Chromium.
#include <gtest/gtest.h>

// The table below names only the fields that differ from a record's empty state.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "platform/json/json.hpp"
#include "store/store.hpp"
#include "tests/e2e/headless.hpp"
#include "tests/fake_maps/fake_maps.hpp"
#include "tests/sites/site_server.hpp"

namespace {

using namespace std::chrono_literals;

using sites::json_text;

// Ninety repeats of a 34-character sentence give every page built from this about 3,060 characters
// of plain text. That keeps an ordinary test page from being judged nearly empty: the sites built
// without it, such as "spa", "pdf" and "tiny", are the ones expected as "parked_or_empty".
// Shortening it can change the expected status and score of each "ok" site.
const std::string kFiller = [] {
  std::string s = "<p>";
  for (int i = 0; i < 90; ++i) s += "Family bakery baking bread daily. ";
  return s + "</p>";
}();
std::string page(const std::string& body) {
  return "<html><body>" + kFiller + body + "</body></html>";
}
// Returns the JSON object that describes one path of a site, not bare HTML. json_text quotes and
// escapes the page, so bodies may hold quotes and line breaks. An extra must be a complete member
// such as "status": 200, without a leading comma, because the comma is added here.
std::string html(const std::string& body, const std::string& extra = "") {
  return "{\"body\": " + json_text(page(body)) + (extra.empty() ? "" : ", " + extra) + "}";
}

// One site per kind; the leads are named after their sites.
std::string sites_config() {
  // The map's keys are the host labels, and assigning the same key twice replaces the first site
  // without notice.
  std::map<std::string, std::string> sites;
  // Wraps path and body pairs into one site object. The bodies go in unquoted, so each must
  // already be JSON, such as the result of html(); a bare string would break the whole
  // configuration. With one pair the result is {"pages": {"/": body}}. The extra text lands beside
  // "pages", so it holds for the whole site and not for one path.
  auto pages = [](std::initializer_list<std::pair<std::string, std::string>> ps,
                  const std::string& extra = "") {
    std::string s = "{" + extra + (extra.empty() ? "" : ", ") + "\"pages\": {";
    bool first = true;
    for (const auto& [path, body] : ps) {
      s += (first ? "" : ", ") + json_text(path) + ": " + body;
      first = false;
    }
    return s + "}}";
  };
  sites["plain"] =
      pages({{"/", html(R"(<p>Write to info@plain.sites.localhost or sales@plain.sites.localhost</p>
      <a href="tel:+44 20 7946 0100">Call</a><a href="https://www.facebook.com/plainbakery">Facebook</a>
      <script src="https://www.googletagmanager.com/gtag/js?id=G-1"></script>)")}});
  // The link is relative and has no leading slash, so the address is found only if the link is
  // resolved against the page that holds it.
  sites["subpath"] = pages({{"/", html(R"(<a href="about/contact-us/">Get in touch</a>)")},
                            {"/about/contact-us/", html("<p>hello@subpath.sites.localhost</p>")}});
  // The landing page has no link at all, and the address sits on /contact at the root, not under
  // /shop/. Finding it takes a try of that path without a link to it, counted from the root of the
  // site even after the redirect.
  sites["shop"] = pages({{"/", "{\"redirect\": \"/shop/index.html\"}"},
                         {"/shop/index.html", html("<p>Our shop</p>")},
                         {"/contact", html("<p>shop@shop.sites.localhost</p>")}});
  // The same person appears twice, in the structured data and in the visible text, yet one person
  // is expected. The role is in both places, while the personal address is only in the text, so
  // the two mentions have to be merged for the name to carry its address.
  sites["team"] =
      pages({{"/", html(R"(<p>info@team.sites.localhost</p><a href="/our-team">Our team</a>)")},
             {"/our-team", html(R"(<script type="application/ld+json">
      {"@type":"Person","name":"Jane Doe","jobTitle":"Owner"}</script>
      <h3>Jane Doe</h3><p>Owner</p><p>jane.doe@team.sites.localhost</p>)")}});
  // Character code 64 is the at sign, so the page source holds no complete address and the HTTP
  // pass can't find one. The script writes it 300 ms after loading, which also means that a
  // browser reading the page too early would miss it.
  sites["spa"] = pages(
      {{"/",
        "{\"body\": " +
            json_text("<html><body><div "
                      "id=\"root\"></div><script>setTimeout(()=>{document.getElementById('root')"
                      ".innerHTML='<p>Write to us: "
                      "'+'spa'+String.fromCharCode(64)+'spa.sites.localhost</p>';},"
                      "300);</script></body></html>") +
            "}"}});
  sites["loop"] = pages({{"/", "{\"redirect\": \"/\"}"}});
  // These two sites sit on either side of the redirect limit, so a limit that is off by one in
  // either direction fails one of them.
  sites["chain10"] = "{\"chain\": 10}";
  sites["chain11"] = "{\"chain\": 11}";
  // The address comes first and 1,073,741,824 blanks follow, so a reader that stops early still
  // has it. BOMB in capitals is a placeholder for the site's own name, filled in for each encoding
  // below.
  const std::string bomb_parts = "[" + json_text(page("<p>bomb@BOMB.sites.localhost</p>")) +
                                 ", {\"repeat\": \" \", \"times\": 1073741824}]";
  for (const char* enc : {"gzip", "br"}) {
    std::string name = std::string(enc) + "bomb";
    std::string parts = bomb_parts;
    parts.replace(parts.find("BOMB"), 4, name);
    sites[name] =
        pages({{"/", "{\"encoding\": \"" + std::string(enc) + "\", \"parts\": " + parts + "}"}});
  }
  // The repeated part is 11 bytes long, so 500,000 of them make 5,500,000 bytes. That puts the
  // second address well past the 3,000,000 byte cut, while the first lies within the first few
  // thousand bytes.
  sites["big"] =
      pages({{"/", "{\"parts\": [" + json_text(page("<p>early@big.sites.localhost</p>")) +
                       ", {\"repeat\": \"<p>more</p>\", \"times\": 500000}, " +
                       json_text("<p>late@big.sites.localhost</p>") + "]}"}});
  sites["latin1"] = pages({{"/", "{\"body_b64\": \"PHA+Q2Fm6SBN/GxsZXI8L3A+\"}"}});
  sites["pdf"] =
      pages({{"/", "{\"body\": \"%PDF-1.4 fake\", \"content_type\": \"application/pdf\"}"}});
  // The options are passed as the site's extra text because they concern the connection and not a
  // page. website_for() has to store an https address for this name.
  sites["tlsonly"] = pages({{"/", html("x")}}, "\"tls_only\": true, \"cert\": \"self\"");
  // The names are built from the codes, s401 to s503, and must match the keys in expected().
  for (int code : {401, 403, 404, 409, 429, 503})
    sites["s" + std::to_string(code)] =
        pages({{"/", "{\"status\": " + std::to_string(code) + ", \"body\": \"<p>no</p>\"}"}});
  sites["parked"] = pages({{"/", html("<h1>This domain is for sale</h1>")}});
  // The body isn't empty, but it is blanks throughout, so a check that looked at its length alone
  // would see content here.
  sites["tiny"] = pages({{"/", "{\"body\": " + json_text(std::string(499, ' ')) + "}"}});
  // A redirect that leaves http for a local file must not be followed; the lead has to end up like
  // a site that can't be reached.
  sites["tofile"] = pages({{"/", "{\"redirect\": \"file:///etc/passwd\"}"}});
  // Twenty characters trickle out so slowly that a check of these sites is still under way when a
  // test stops the run. They are left out of expected(), so the test of every kind of site never
  // visits them.
  for (int i = 0; i < 6; ++i)
    sites["drip" + std::to_string(i)] =
        pages({{"/", "{\"drip_bps\": 1, \"body\": \"0123456789abcdefghij\"}"}});
  std::string s = "{\"sites\": {";
  for (const auto& [name, json] : sites) {
    // Each site object ends in a closing brace, so the text ends in an opening brace only before
    // the first entry, and that entry alone gets no comma.
    if (s.back() != '{') s += ", ";
    s += json_text(name + ".sites.localhost") + ": " + json;
  }
  // The text must end in exactly these two braces. Two tests cut them off with pop_back, append
  // more sites and close the text again, so a trailing blank or another closing member would break
  // their configuration.
  return s + "}}";
}

// What each lead should hold after the run. Addresses of pages are paths on the lead's own site;
// an empty e-mail text means none.
struct Want {
  // The table sets these fields by name, and C++ requires such initializers to follow the order of
  // declaration. A new field therefore has to be placed where the table's entries can name it in
  // order.
  std::string enrich_status;
  std::string site_status;
  // The zero is an expectation too: the entries for blocked sites leave the score out, and the
  // test then demands a score of 0.
  int64_t score = 0;
  std::vector<std::string> emails;  // the best one first
  std::string email_source;
  std::string contact_url;
  size_t phones = 0;
  size_t people = 0;
  bool socials = false;  // any profile
  bool analytics = false;
  std::vector<std::string> reasons;
};

// Pages made by html() have no viewport tag and no form, and the "ok" sites are reached over http,
// so they share this list. The lists are compared in order, and the test puts the slow-site reason
// before the last entry, so the order here matters.
const std::vector<std::string> kOkReasons = {"Not mobile-friendly",
                                             "No HTTPS (browsers show 'Not secure')",
                                             "Old HTML structure", "No contact form"};
const std::vector<std::string> kParked = {"Domain parked, suspended or empty"};
const std::vector<std::string> kUnreachable = {"Site unreachable"};
const std::vector<std::string> kBlocks = {"Couldn't check (site blocks automated requests)"};

// A key serves as the lead's name, as the host label in website_for() and as the way back from a
// progress event to its expectation. A new key normally needs a site of the same name in
// sites_config(); "invalid" and "sslhost" have none because their addresses never reach the
// server.
const std::map<std::string, Want>& expected() {
  // clang-format off
  static const std::map<std::string, Want> w = {
      {"plain", {.enrich_status = "found", .site_status = "ok", .score = 70,
                 .emails = {"info@plain.sites.localhost", "sales@plain.sites.localhost"},
                 .email_source = "/", .phones = 1, .socials = true, .analytics = true,
                 .reasons = kOkReasons}},
      {"subpath", {.enrich_status = "found", .site_status = "ok", .score = 70,
                   .emails = {"hello@subpath.sites.localhost"},
                   .email_source = "/about/contact-us/", .contact_url = "/about/contact-us/",
                   .reasons = kOkReasons}},
      {"shop", {.enrich_status = "found", .site_status = "ok", .score = 70,
                .emails = {"shop@shop.sites.localhost"}, .email_source = "/contact",
                .reasons = kOkReasons}},
      {"team", {.enrich_status = "found", .site_status = "ok", .score = 70,
                .emails = {"info@team.sites.localhost", "jane.doe@team.sites.localhost"},
                .email_source = "/", .people = 1, .reasons = kOkReasons}},
      // Found in the browser; the health stays the one the HTTP pass saw.
      {"spa", {.enrich_status = "found", .site_status = "parked_or_empty", .score = 95,
               .emails = {"spa@spa.sites.localhost"}, .email_source = "/", .reasons = kParked}},
      {"loop", {.enrich_status = "unreachable", .site_status = "unreachable", .score = 90,
                .reasons = kUnreachable}},
      // Ten redirects are followed; the last page is nearly empty.
      {"chain10", {.enrich_status = "not_found", .site_status = "parked_or_empty", .score = 95,
                   .reasons = kParked}},
      {"chain11", {.enrich_status = "unreachable", .site_status = "unreachable", .score = 90,
                   .reasons = kUnreachable}},
      {"gzipbomb", {.enrich_status = "found", .site_status = "ok", .score = 70,
                    .emails = {"bomb@gzipbomb.sites.localhost"}, .email_source = "/",
                    .reasons = kOkReasons}},
      {"brbomb", {.enrich_status = "found", .site_status = "ok", .score = 70,
                  .emails = {"bomb@brbomb.sites.localhost"}, .email_source = "/",
                  .reasons = kOkReasons}},
      // Only the address before the cut at 3,000,000 bytes.
      {"big", {.enrich_status = "found", .site_status = "ok", .score = 70,
               .emails = {"early@big.sites.localhost"}, .email_source = "/",
               .reasons = kOkReasons}},
      {"latin1", {.enrich_status = "not_found", .site_status = "parked_or_empty", .score = 95,
                  .reasons = kParked}},
      {"pdf", {.enrich_status = "not_found", .site_status = "parked_or_empty", .score = 95,
               .reasons = kParked}},
      {"tlsonly", {.enrich_status = "unreachable", .site_status = "ssl_error", .score = 90,
                   .reasons = {"Site fails with a security certificate error"}}},
      {"s401", {.enrich_status = "blocked", .site_status = "http_401", .reasons = kBlocks}},
      {"s403", {.enrich_status = "blocked", .site_status = "http_403", .reasons = kBlocks}},
      {"s404", {.enrich_status = "unreachable", .site_status = "http_404", .score = 90,
                .reasons = {"Site returns an error (404)"}}},
      // Unreachable as an outcome, yet scored like a site that blocks.
      {"s409", {.enrich_status = "unreachable", .site_status = "http_409", .reasons = kBlocks}},
      {"s429", {.enrich_status = "blocked", .site_status = "http_429", .reasons = kBlocks}},
      {"s503", {.enrich_status = "blocked", .site_status = "http_503", .reasons = kBlocks}},
      {"parked", {.enrich_status = "not_found", .site_status = "parked_or_empty", .score = 95,
                  .reasons = kParked}},
      {"tiny", {.enrich_status = "not_found", .site_status = "parked_or_empty", .score = 95,
                .reasons = kParked}},
      {"tofile", {.enrich_status = "unreachable", .site_status = "unreachable", .score = 90,
                  .reasons = kUnreachable}},
      {"invalid", {.enrich_status = "unreachable", .site_status = "dns_error", .score = 95,
                   .reasons = {"Domain doesn't resolve (expired or broken)"}}},
      // A host holding "ssl" on a closed port is refused, not a certificate error.
      {"sslhost", {.enrich_status = "unreachable", .site_status = "unreachable", .score = 90,
                   .reasons = kUnreachable}},
  };
  // clang-format on
  return w;
}

// Fixture in which the tests share one site server while each has its own data folder and host.
// The order within a test is fixed: settings and leads are written first, then start() launches
// the host on them, and check() and leads() talk to that host. Calling these two before start()
// would dereference a null pointer.
class SiteCheckRun : public ::testing::Test {
 protected:
  // The server is built once for the suite, so its configuration carries over from test to test. A
  // test that calls configure() has to put sites_config() back when it ends.
  static void SetUpTestSuite() { server = new sites::Server(sites_config()); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  void SetUp() override {
    // The log belongs to the shared server, so requests of earlier tests would otherwise count
    // against the test that expects an empty log.
    server->clear_log();
    // The process id and the test's name keep test processes that run at the same time out of each
    // other's folders.
    home_ = std::filesystem::temp_directory_path() /
            ("cv-e2e-sites-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(home_);
    data_ = home_ / "app.corvantis.desktop";
    std::filesystem::create_directories(data_);
    write_settings(sites::source_dir() / "tests/tools/chromium-test");
  }
  void TearDown() override {
    // The host goes first, so that it no longer works in the folder when the folder is deleted.
    host_.reset();
    std::filesystem::remove_all(home_);
  }
  // Replaces the whole file, so a later call overrides what SetUp wrote. The stream is a temporary
  // that closes at the end of the statement, so the file is complete before a following start()
  // launches the host. Once the host runs, tests change settings through save_settings instead.
  void write_settings(const std::filesystem::path& browser, bool auto_find = false) {
    std::ofstream(data_ / "settings.json")
        << "{\"browser_path\": " << json_text(browser.string())
        << ", \"auto_find_emails\": " << (auto_find ? "true" : "false") << ", \"workers\": 4}";
  }
  static std::string site(const std::string& name) {
    return server->url(name + ".sites.localhost");
  }
  // Writes the leads into leads.db through the store, before the host starts.
  void add_leads(const std::vector<std::pair<std::string, std::string>>& leads) {
    // The store is local to this function and is closed on return, before start() launches the
    // host on the same file. A failed ASSERT leaves just this helper and the calling test goes on,
    // although the failure is still reported.
    auto st = store::open((data_ / "leads.db").string());
    ASSERT_TRUE(st) << st.error().display();
    // Zero means that no project exists yet. The id is kept because check() and leads() ask the
    // host about this project.
    if (project_ == 0) project_ = st->create_project("Sites")->id;
    // Places are stored under a run, so a finished search is made up for them to belong to.
    auto run = st->create_search_run(project_, "bakery", "Testville", 1, 0, store::RunStatus::Done);
    for (const auto& [name, website] : leads) {
      store::Place p;
      p.name = name;
      p.place_id = "pid-" + name;
      p.website = website;
      ASSERT_TRUE(st->upsert_place(project_, run->id, p));
    }
  }
  // The default environment lets the host reach local sites. A caller that passes its own list
  // replaces the default, so it must repeat the allowance if it needs it; passing an empty list
  // tests the refusal.
  void start(std::vector<std::string> env = {"CORVANTIS_TEST_LOCAL_SITES=1"}) {
    host_ = std::make_unique<e2e::Headless>(home_, std::move(env));
  }
  // Gives the queued run, or JSON null when no lead is left to check. A caller that reads the id
  // must therefore have something to check or pass force.
  json::Value check(bool force) {
    return host_->call("check_websites", "{\"projectId\":" + std::to_string(project_) +
                                             ",\"force\":" + (force ? "true" : "false") + "}");
  }
  static auto run_is(int64_t id) {
    return [id](const json::Value& p) { return p.is_object() && p.find("id")->as_int() == id; };
  }
  // Rows are keyed by name, so two leads of the same name would collapse into one. Looking up a
  // missing name with [] adds an empty value instead of failing, which is why tests check count()
  // first where a lead might be absent.
  std::map<std::string, json::Value> leads() {
    auto page = host_->call("query_places", "{\"projectId\":" + std::to_string(project_) +
                                                ",\"filter\":{},\"limit\":1000}");
    std::map<std::string, json::Value> out;
    for (const auto& row : page.find("rows")->items()) out[row.find("name")->as_string()] = row;
    return out;
  }
  // A missing member, a null and a value that isn't a string all come back as empty text. Where
  // null must be told from an empty string, tests look at the value itself.
  static std::string text(const json::Value& row, const char* key) {
    const json::Value* v = row.find(key);
    return v && v->is_string() ? v->as_string() : "";
  }
  // The kernel's peak resident size of the host process in kB. It is a high-water mark, so memory
  // that was freed before this call still shows. The browser's processes are not part of it.
  long vm_hwm_kb() {
    return proc::status_number("/proc/" + std::to_string(host_->pid()) + "/status", "VmHWM:");
  }

  static sites::Server* server;
  std::filesystem::path home_, data_;
  std::unique_ptr<e2e::Headless> host_;
  int64_t project_ = 0;
};
sites::Server* SiteCheckRun::server = nullptr;

// The website text stored with each lead.
std::string website_for(const std::string& name, int port) {
  const std::string p = std::to_string(port);
  // There is no scheme either, so the host has to supply one; the test later sees from the health
  // record that it was not https.
  if (name == "plain") return "  plain.sites.localhost:" + p + "  ";  // a bare host with blanks
  if (name == "tlsonly") return "https://tlsonly.sites.localhost:" + p + "/";
  // The top-level name "invalid" is reserved and never registered, so the lookup fails on any
  // network and yields the DNS error rather than a refused connection.
  if (name == "invalid") return "http://no-such-bakery.invalid/";
  if (name == "sslhost") return "http://ssl-bakery.sites.localhost:1/";
  return "http://" + name + ".sites.localhost:" + p + "/";
}

std::vector<std::pair<std::string, std::string>> every_kind(int port) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& kv : expected()) out.emplace_back(kv.first, website_for(kv.first, port));
  return out;
}

// Runs all 25 leads of expected() through one check and compares three views of it: the progress
// events, the final event and the stored rows. The same host then checks them again, first without
// force and then with it.
TEST_F(SiteCheckRun, EveryKindOfSite) {
  add_leads(every_kind(server->port()));
  const size_t n = expected().size();
  start();
  auto run = check(false);
  EXPECT_EQ(run.find("kind")->as_string(), "enrich");
  EXPECT_EQ(run.find("status")->as_string(), "queued");
  const int64_t id = run.find("id")->as_int();
  auto done = host_->wait_event("scrape://done", 240s, run_is(id));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->find("status")->as_string(), "done");
  EXPECT_EQ(host_->events("scrape://started").size(), 1u);

  // One event per lead; every "http" one before the "browser" ones; done counts up, total is
  // fixed, found counts the addresses, and absent values are null.
  auto events = host_->events("enrich://progress");
  ASSERT_EQ(events.size(), n);
  bool browser_seen = false;
  uint64_t found = 0;
  std::set<std::string> rendered;
  for (size_t i = 0; i < events.size(); ++i) {
    const json::Value& e = events[i];
    EXPECT_EQ(e.find("run_id")->as_int(), id);
    EXPECT_EQ(e.find("done")->as_uint(), i + 1);
    EXPECT_EQ(e.find("total")->as_uint(), n);
    const std::string phase = e.find("phase")->as_string();
    if (phase == "browser") {
      browser_seen = true;
      rendered.insert(e.find("name")->as_string());
    } else {
      EXPECT_FALSE(browser_seen) << "an http event after a browser one";
    }
    // An absent member gives a null pointer and a JSON null gives a value. The pointers are tested
    // first because the lines below dereference them.
    ASSERT_NE(e.find("email"), nullptr);
    ASSERT_NE(e.find("lead_score"), nullptr);
    // The lead's best address, or null when it has none.
    const std::vector<std::string>& emails = expected().at(e.find("name")->as_string()).emails;
    if (emails.empty()) {
      EXPECT_TRUE(e.find("email")->is_null()) << json::write(e);
    } else {
      // Raised before the comparison, because an event's figure includes its own lead. It counts
      // leads and not single addresses: "plain" and "team" have two each and add one each. Eight
      // of the 25 leads have an address, so the last event and the final event both report 8.
      ++found;
      EXPECT_EQ(json::write(*e.find("email")), json_text(emails.front()));
    }
    EXPECT_TRUE(e.find("lead_score")->is_number()) << json::write(e);
    EXPECT_EQ(e.find("found")->as_uint(), found);
  }
  EXPECT_EQ(done->find("found")->as_int(), int64_t(found));
  // For a website check this field holds the number of leads that were checked, here 25, whether
  // or not anything was found.
  EXPECT_EQ(done->find("new_places")->as_int(), int64_t(n));
  // Script-built and nearly empty pages went through the browser; the bombs were found over
  // HTTP and never rendered.
  for (const char* name : {"spa", "pdf", "tiny"}) EXPECT_TRUE(rendered.count(name)) << name;
  for (const char* name : {"gzipbomb", "brbomb", "plain"})
    EXPECT_FALSE(rendered.count(name)) << name;

  auto rows = leads();
  auto texts = [](const json::Value& list) {
    std::vector<std::string> out;
    for (const auto& v : list.items()) out.push_back(v.as_string());
    return out;
  };
  for (const auto& [name, want] : expected()) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(rows.count(name));
    const json::Value& r = rows[name];
    // Page addresses as paths on the lead's site.
    auto path = [&](const char* key) {
      std::string v = text(r, key);
      const std::string base = site(name);
      // The base ends in a slash, and cutting one character less than its length keeps that slash:
      // the contact page of "shop" becomes "/contact" and the home page "/". An address on another
      // site doesn't start with the base and stays whole, so it fails the comparison instead of
      // passing as a path.
      return v.starts_with(base) ? v.substr(base.size() - 1) : v;
    };
    EXPECT_EQ(text(r, "enrich_status"), want.enrich_status);
    EXPECT_EQ(text(r, "email"), want.emails.empty() ? "" : want.emails.front());
    EXPECT_EQ(texts(*r.find("emails")), want.emails);
    EXPECT_EQ(path("email_source"), want.email_source);
    EXPECT_EQ(path("contact_url"), want.contact_url);
    EXPECT_EQ(r.find("phones")->items().size(), want.phones);
    EXPECT_EQ(r.find("people")->items().size(), want.people);
    EXPECT_EQ(!r.find("socials")->members().empty(), want.socials);
    EXPECT_EQ(r.find("signals")->find("analytics")->as_bool(), want.analytics);
    ASSERT_TRUE(r.find("health")->is_object());
    EXPECT_EQ(text(*r.find("health"), "site_status"), want.site_status);
    // A machine loaded enough for a page to take over 4 s adds the slow-site reason.
    std::vector<std::string> reasons = want.reasons;
    int64_t score = want.score;
    const json::Value* secs = r.find("health")->find("response_secs");
    // Expectations follow the time the host measured. At 4.2 s a score of 70 becomes 80, and "Slow
    // (4.2s)" goes between "Old HTML structure" and "No contact form". Inserting before the last
    // reason needs a list that isn't empty, which holds because the "ok" entries all use
    // kOkReasons.
    if (want.site_status == "ok" && secs && secs->is_number() && secs->as_double() > 4.0) {
      char slow[32];
      std::snprintf(slow, sizeof slow, "Slow (%.1fs)", secs->as_double());
      reasons.insert(reasons.end() - 1, slow);
      score += 10;
    }
    EXPECT_EQ(r.find("lead_score")->as_int(), score);
    EXPECT_EQ(texts(*r.find("lead_reasons")), reasons);
  }

  // The rest of what the pages showed.
  const json::Value& plain = rows["plain"];
  EXPECT_EQ(texts(*plain.find("phones")), std::vector<std::string>{"+44 20 7946 0100"});
  EXPECT_EQ(text(*plain.find("socials"), "facebook"), "https://www.facebook.com/plainbakery");
  EXPECT_EQ(text(*plain.find("health"), "https"), "no");
  ASSERT_EQ(rows["team"].find("people")->items().size(), 1u);
  const json::Value& jane = rows["team"].find("people")->items()[0];
  EXPECT_EQ(text(jane, "name"), "Jane Doe");
  EXPECT_EQ(text(jane, "role"), "Owner");
  EXPECT_EQ(text(jane, "email"), "jane.doe@team.sites.localhost");
  // Two 1 GB bombs cost the host a few MB each. The sanitizers' shadow memory makes the figure
  // meaningless in their builds.
  const long hwm = vm_hwm_kb();
  // Rules out a reading that failed, which would otherwise slip under the upper bound.
  EXPECT_GT(hwm, 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The bound is 307,200 kB, while one unpacked bomb is 1,048,576 kB. Holding even one of them
  // whole in memory would break it.
  EXPECT_LT(hwm, 300 * 1024) << "peak resident " << hwm << " kB";
#endif

  // Without force nothing is left to check; with force every lead is checked again.
  EXPECT_TRUE(check(false).is_null());
  // The sites have not changed, so this run can't depend on changed addresses; force alone makes
  // it take leads that already have a result.
  auto again = check(true);
  const int64_t id2 = again.find("id")->as_int();
  auto done2 = host_->wait_event("scrape://done", 240s, run_is(id2));
  ASSERT_TRUE(done2);
  EXPECT_EQ(done2->find("status")->as_string(), "done");
  auto all = host_->events("enrich://progress");
  // The host's event list keeps growing over both runs, so the second run's events start at index
  // n. Twice n events in total and n different names in the second half together show that each
  // lead was checked once more and none twice.
  ASSERT_EQ(all.size(), 2 * n);
  std::set<std::string> checked_again;
  for (size_t i = n; i < all.size(); ++i) {
    EXPECT_EQ(all[i].find("run_id")->as_int(), id2);
    checked_again.insert(all[i].find("name")->as_string());
  }
  EXPECT_EQ(checked_again.size(), n);
}

// One quick site and six that hardly send anything share four workers, so the stop arrives while
// requests are open. What was finished must be kept and what was cut short must stay unrecorded.
TEST_F(SiteCheckRun, StopDuringTheHttpPass) {
  std::vector<std::pair<std::string, std::string>> leads{
      {"plain", website_for("plain", server->port())}};
  for (int i = 0; i < 6; ++i) {
    std::string name = "drip" + std::to_string(i);
    leads.emplace_back(name, website_for(name, server->port()));
  }
  add_leads(leads);
  start();
  const int64_t id = check(false).find("id")->as_int();
  // The first progress event comes from "plain", since the slow sites can't have finished yet.
  // Waiting for it makes sure that one result exists before the stop.
  ASSERT_TRUE(host_->wait_event("enrich://progress", 30s));
  auto t0 = std::chrono::steady_clock::now();
  host_->call("stop_search", "{\"runId\":" + std::to_string(id) + "}");
  auto done = host_->wait_event("scrape://done", 30s, run_is(id));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->find("status")->as_string(), "stopped");
  // The stop has to break off the open requests; waiting for the slow bodies to end would exceed
  // this bound.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  // The local list of the same name hides the method, so it needs the explicit this.
  auto rows = this->leads();
  EXPECT_EQ(text(rows["plain"], "enrich_status"), "found");
  // Null means never checked. A status such as "unreachable" here would record the stop as if it
  // were a finding about the site.
  for (int i = 0; i < 6; ++i)
    EXPECT_TRUE(rows["drip" + std::to_string(i)].find("enrich_status")->is_null());
}

// One lead uses a host name that leads to this machine and the other the bare loopback address, so
// the refusal must cover both forms.
TEST_F(SiteCheckRun, WithoutTheAllowanceLocalSitesAreRefused) {
  add_leads({{"plain", website_for("plain", server->port())},
             {"loopback", "http://127.0.0.1:" + std::to_string(server->port()) + "/"}});
  start({});
  const int64_t id = check(false).find("id")->as_int();
  ASSERT_TRUE(host_->wait_event("scrape://done", 60s, run_is(id)));
  auto rows = leads();
  for (const char* name : {"plain", "loopback"}) {
    EXPECT_EQ(text(rows[name], "enrich_status"), "unreachable") << name;
    EXPECT_EQ(text(*rows[name].find("health"), "site_status"), "unreachable") << name;
  }
  // The status alone could also come from a request that was sent and failed. The empty log shows
  // that no request arrived.
  EXPECT_EQ(server->log(), "[]");
}

// A missing browser fails a search, but a website check must still end as "done" with what HTTP
// gave. The one event has the phase "http", and the address that the script would write stays
// unfound.
TEST_F(SiteCheckRun, WithoutABrowserTheScriptSiteIsRecordedFromHttp) {
  write_settings(data_ / "no-such-browser");
  add_leads({{"spa", website_for("spa", server->port())}});
  // The configured path doesn't exist, and the empty CHROME and useless PATH keep the host from
  // finding another browser on the machine. The allowance is repeated because this list replaces
  // the default.
  start({"CORVANTIS_TEST_LOCAL_SITES=1", "PATH=/nonexistent", "CHROME="});
  const int64_t id = check(false).find("id")->as_int();
  auto done = host_->wait_event("scrape://done", 60s, run_is(id));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->find("status")->as_string(), "done");
  auto events = host_->events("enrich://progress");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].find("phase")->as_string(), "http");
  EXPECT_EQ(text(leads()["spa"], "enrich_status"), "not_found");
}

// All four sites have pages that HTTP alone can't settle, so they are queued for the browser. The
// test demands that losing the browser neither drops a lead nor records one twice; it leaves open
// which status the rest receive.
TEST_F(SiteCheckRun, ABrowserKilledDuringTheBrowserPass) {
  std::vector<std::pair<std::string, std::string>> leads;
  for (const char* name : {"spa", "pdf", "tiny", "parked"})
    leads.emplace_back(name, website_for(name, server->port()));
  add_leads(leads);
  write_settings(sites::source_dir() / "tests/tools/chromium-test");
  start();
  // One tab at a time, so some leads are still waiting when the browser goes.
  auto settings = host_->call("get_settings", "{}");
  // The member is changed in place and the whole object is sent back, so the other settings keep
  // their values. This has to happen before the check is started.
  for (auto& m : settings.members())
    if (m.first == "workers") m.second = json::Value(int64_t{1});
  host_->call("save_settings", "{\"settings\":" + json::write(settings) + "}");
  const int64_t id = check(false).find("id")->as_int();
  // An event of this phase shows that the browser is running and has finished a lead. Killing on
  // an earlier event could find no browser process yet.
  ASSERT_TRUE(host_->wait_event("enrich://progress", 60s, [](const json::Value& p) {
    return p.find("phase")->as_string() == "browser";
  }));
  // The browser is the host's child process.
  for (pid_t pid : e2e::children_of(host_->pid())) ::kill(pid, SIGKILL);
  auto done = host_->wait_event("scrape://done", 120s, run_is(id));
  ASSERT_TRUE(done);
  // A multiset keeps repeats, so a lead recorded both before and after the kill would show up,
  // which a plain set would hide.
  std::multiset<std::string> recorded;
  for (const auto& e : host_->events("enrich://progress"))
    recorded.insert(e.find("name")->as_string());
  EXPECT_EQ(recorded, (std::multiset<std::string>{"parked", "pdf", "spa", "tiny"}));
}

// A search whose places' websites are on the site server is followed by their website check.
TEST_F(SiteCheckRun, AutoFindEmailsAfterASearch) {
  // The %d stands for the place's number, so the addresses match the hosts place0 to place11
  // configured below.
  const std::string websites =
      "http://place%d.sites.localhost:" + std::to_string(server->port()) + "/";
  std::string cfg = sites_config();
  // Takes off the two closing braces so that more sites can be added to the same object; they are
  // put back after the loop.
  cfg.pop_back();
  cfg.pop_back();
  for (int i = 0; i < 12; ++i)
    cfg += ", " + json_text("place" + std::to_string(i) + ".sites.localhost") +
           ": {\"pages\": {\"/\": " +
           html("<p>hello@place" + std::to_string(i) + ".sites.localhost</p>") + "}}";
  cfg += "}}";
  // The new sites must be in place before the search, because the website check starts by itself
  // as soon as the search ends.
  server->configure(cfg);
  fake_maps::Server maps("{\"bakery\": {\"places\": 12, \"websites\": " + json_text(websites) +
                         "}}");
  // The second argument turns the automatic check on, and the browser is the wrapper that leads to
  // the fake map server. Both replace what SetUp wrote, so this has to come before start().
  write_settings(fake_maps::browser_wrapper(), true);
  start();
  project_ = host_->call("create_project", R"({"name":"Search"})").find("id")->as_int();
  const std::string params = "{\"projectId\":" + std::to_string(project_) +
                             ",\"params\":{\"placeType\":\"bakery\",\"location\":"
                             "\"Testville\",\"grid\":1,\"max\":0}}";
  const int64_t search_id = host_->call("start_search", params).find("id")->as_int();
  // A second search queued while the first runs waits behind the first one's website check.
  const int64_t waiting_id = host_->call("start_search", params).find("id")->as_int();
  ASSERT_TRUE(host_->wait_event("scrape://done", 120s, run_is(search_id)));
  // The first start that isn't the search itself is either the check or the waiting search. The
  // comparison below tells which one came first.
  auto started = host_->wait_event("scrape://started", 60s,
                                   [&](const json::Value& p) { return p.as_int() != search_id; });
  ASSERT_TRUE(started);
  EXPECT_NE(started->as_int(), waiting_id) << "the waiting search ran before the website check";
  auto done = host_->wait_event("scrape://done", 120s, run_is(started->as_int()));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->find("kind")->as_string(), "enrich");
  EXPECT_EQ(done->find("status")->as_string(), "done");
  // Of the 12 places, 4 have no website and are not taken, which leaves 8.
  EXPECT_EQ(host_->events("enrich://progress").size(), 8u);  // the places with a website
  ASSERT_TRUE(host_->wait_event("scrape://done", 120s, run_is(waiting_id)));
  std::vector<int64_t> order;
  for (const auto& p : host_->events("scrape://started")) order.push_back(p.as_int());
  // Not an exact count, because the waiting search may be followed by a check of its own. The
  // guard also keeps the three lookups below within the list.
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order[0], search_id);
  EXPECT_EQ(order[1], started->as_int());
  EXPECT_EQ(order[2], waiting_id);
  // Every third place has no website; the others have their address stored.
  size_t with_email = 0;
  for (const auto& [name, row] : leads()) {
    (void)name;
    if (!text(row, "email").empty()) ++with_email;
  }
  EXPECT_EQ(with_email, 8u);
  server->configure(sites_config());
}

// A second search finds the same places, some with other websites: the check after it takes
// exactly those, the new sites' findings replace the old ones, and the contact page found on an
// old site is gone even where the new site shows none. A place shown without a website this
// time keeps what its site gave.
TEST_F(SiteCheckRun, ChangedWebsitesAreCheckedAfterTheNextSearch) {
  const std::string port = std::to_string(server->port());
  // Ends in a slash, so adding "contact" to the result gives the address of the contact page.
  auto address = [&](const std::string& name) {
    return "http://" + name + ".sites.localhost:" + port + "/";
  };
  // Each site has its own address on the home page, so a stored address tells which site it came
  // from. The contact page holds a form but no address, so contact_url can come from it while the
  // e-mail still comes from the home page.
  auto site_json = [&](const std::string& name, bool contact_page) {
    const std::string mail = name + "@" + name + ".sites.localhost";
    std::string pages =
        "{\"/\": " +
        html("<p>" + mail + "</p>" + (contact_page ? "<a href=\"/contact\">Contact us</a>" : "")) +
        (contact_page ? ", \"/contact\": " + html("<form method=\"post\"><textarea "
                                                  "name=\"message\"></textarea></form>")
                      : "") +
        "}";
    return json_text(name + ".sites.localhost") + ": {\"pages\": " + pages + "}";
  };
  std::string cfg = sites_config();
  cfg.pop_back();
  cfg.pop_back();
  for (const char* name : {"old0", "old1", "old2", "old3", "new1"})
    cfg += ", " + site_json(name, true);
  // This site has no contact page, so the contact address left from "old2" has nothing to
  // overwrite it and must be cleared.
  cfg += ", " + site_json("new2", false) + "}}";
  server->configure(cfg);
  // The position in the list decides which place gets the site, and an empty text stands for a
  // place without a website. The length is 1 only while the text is the opening bracket, so no
  // comma comes first.
  auto list = [](const std::vector<std::string>& sites) {
    std::string s = "[";
    for (const auto& site : sites) s += (s.size() > 1 ? ", " : "") + json_text(site);
    return s + "]";
  };
  // The same seed gives both worlds the same places (the same keys) in the same order.
  fake_maps::Server maps(
      "{\"bakery\": {\"site_list\": " +
      list({address("old0"), address("old1"), address("old2"), address("old3")}) +
      "}, \"bakery again\": {\"site_list\": " +
      list({address("old0"), address("new1"), address("new2"), ""}) + "}}");
  write_settings(fake_maps::browser_wrapper(), true);
  start();
  project_ = host_->call("create_project", R"({"name":"Moved"})").find("id")->as_int();
  // Runs a search and the check after it; the names of the leads that check took.
  auto search_and_check = [&](const std::string& type) {
    // ASSERT macros work only in functions that return nothing, so this lambda uses EXPECT and
    // then returns early by hand. The incomplete list then also fails the comparison in the
    // caller.
    std::multiset<std::string> checked;
    const int64_t search =
        host_
            ->call("start_search", "{\"projectId\":" + std::to_string(project_) +
                                       ",\"params\":{\"placeType\":" + json_text(type) +
                                       ",\"location\":\"Testville\",\"grid\":1,\"max\":0}}")
            .find("id")
            ->as_int();
    auto done = host_->wait_event("scrape://done", 120s, run_is(search));
    EXPECT_TRUE(done);
    if (!done) return checked;
    EXPECT_EQ(done->find("found")->as_int(), 4) << json::write(*done);
    // Run ids grow, so a greater id means a run created after this search. In the second round
    // this skips the start of the first check, which a mere test for a different id would accept.
    auto started = host_->wait_event("scrape://started", 60s,
                                     [&](const json::Value& p) { return p.as_int() > search; });
    EXPECT_TRUE(started) << "no website check after the search";
    if (!started) return checked;
    auto check = host_->wait_event("scrape://done", 120s, run_is(started->as_int()));
    EXPECT_TRUE(check);
    if (!check) return checked;
    EXPECT_EQ(check->find("kind")->as_string(), "enrich");
    EXPECT_EQ(check->find("status")->as_string(), "done");
    // The list also holds the events of the earlier check, so it is filtered by run.
    for (const auto& e : host_->events("enrich://progress"))
      if (e.find("run_id")->as_int() == started->as_int())
        checked.insert(e.find("name")->as_string());
    return checked;
  };

  EXPECT_EQ(search_and_check("bakery"),
            (std::multiset<std::string>{"Place 0000", "Place 0001", "Place 0002", "Place 0003"}));
  auto first = leads();
  // Makes sure that the old site did leave a contact address, without which the later comparison
  // would not show a replacement.
  ASSERT_EQ(text(first["Place 0001"], "contact_url"), address("old1") + "contact");

  // Place 0000 keeps its website and Place 0003 shows none this time, so neither is due for a
  // check. The other two have moved to new sites.
  EXPECT_EQ(search_and_check("bakery again"),
            (std::multiset<std::string>{"Place 0001", "Place 0002"}));
  auto rows = leads();
  // Hides the outer type of the same name for the rest of this test.
  struct Want {
    const char* lead;
    std::string website, email, contact_url;
  };
  // clang-format off
  const Want want[] = {
      {"Place 0000", address("old0"), "old0@old0.sites.localhost", address("old0") + "contact"},
      {"Place 0001", address("new1"), "new1@new1.sites.localhost", address("new1") + "contact"},
      {"Place 0002", address("new2"), "new2@new2.sites.localhost", ""},
      {"Place 0003", "",              "old3@old3.sites.localhost", address("old3") + "contact"},
  };
  // clang-format on
  for (const Want& w : want) {
    SCOPED_TRACE(w.lead);
    ASSERT_TRUE(rows.count(w.lead));
    const json::Value& r = rows[w.lead];
    EXPECT_EQ(text(r, "website"), w.website);
    EXPECT_EQ(text(r, "email"), w.email);
    // Exactly one address, so the new site's finding has replaced the old one and not joined it.
    ASSERT_EQ(r.find("emails")->items().size(), 1u);
    EXPECT_EQ(r.find("emails")->items()[0].as_string(), w.email);
    EXPECT_EQ(text(r, "contact_url"), w.contact_url);
    // Holds for Place 0003 too: losing its website in the second search must not erase the record
    // that it was checked.
    EXPECT_FALSE(text(r, "enriched_at").empty());
  }
  server->configure(sites_config());
}

}  // namespace
