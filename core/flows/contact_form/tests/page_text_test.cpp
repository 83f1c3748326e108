// The page's own texts that the outreach tab reads (the markup it looks for a contact link in,
// the fill report's labels and choices, validation messages) are cut in the page to 3,000,000
// characters: a hostile page can make any of them tens of millions of characters long, and one
// reply over the protocol's message limit would close the connection to the browser for every
// tab.
#include <string>

#include "core/flows/contact_form/tests/support.hpp"
#include "tests/tools/page_server.hpp"

namespace {

using contact_form_test::Browser;

// Pages this large keep the browser and our reading of its answers busy for seconds, more so
// under the sanitizers or beside many other tests: one protocol call may take up to 90 s here.
// The connection takes its limit when the browser starts, so it is set before the suite's launch.
class PageText : public Browser {
 protected:
  static void SetUpTestSuite() {
    saved_command_ = rt::timeouts().browser_command;
    rt::timeouts().browser_command = std::chrono::seconds(90);
    Browser::SetUpTestSuite();
  }
  static void TearDownTestSuite() {
    Browser::TearDownTestSuite();
    rt::timeouts().browser_command = saved_command_;
  }
  static inline std::chrono::milliseconds saved_command_{};
};

// 46 million control characters, which the protocol writes as six bytes each: read whole, one
// reply would pass the protocol's message limit.
const std::string kHuge = "String.fromCharCode(1).repeat(46e6)";
constexpr size_t kLimit = 3'000'000;
// Four million: past the cut, so a text read whole shows in what arrives, and a tenth of the
// browser's work.
const std::string kPastTheCut = "String.fromCharCode(1).repeat(4e6)";

TEST_F(PageText, AHugeChoiceIsCutBeforeTheReportCrosses) {
  open(server_->url(site("plain")));
  // A set width spares the browser from measuring the choice to lay the page out.
  ASSERT_TRUE(
      eval<bool>("const t = document.querySelector('#topic'); t.style.width = '12em'; "
                 "t.options[3].text = " +
                 kPastTheCut + "; true"));
  auto report = contact_form::fill_form(page(), values(true));
  ASSERT_TRUE(report) << report.error().display();
  size_t carried = 0;
  const flows::FormField* topic = nullptr;
  for (const flows::FormField& f : report->fields) {
    if (f.label != f.input) carried += f.label.size();  // a type word stands in for no label
    for (const std::string& o : f.options) carried += o.size();
    if (f.label == "Topic") topic = &f;
  }
  EXPECT_LE(carried, kLimit);
  ASSERT_NE(topic, nullptr);
  ASSERT_EQ(topic->options.size(), 3u);
  EXPECT_EQ(topic->options[1], "Support");
  // The choice keeps what the budget left for it, all of it the page's own text.
  EXPECT_GT(topic->options[2].size(), kLimit - 200);
  EXPECT_EQ(topic->options[2].find_first_not_of('\x01'), std::string::npos);
  // The connection still answers.
  EXPECT_EQ(eval<std::string>("document.querySelector('#topic').value"), "support");
}

TEST_F(PageText, AHugeValidationMessageIsCutBeforeTheReasonCrosses) {
  const std::string s = site("validated-native");
  open(server_->url(s));
  ASSERT_TRUE(contact_form::fill_form(page(), values(true)));
  const std::string native =
      eval<std::string>("document.querySelector('#budget').validationMessage");
  ASSERT_FALSE(native.empty());
  // A second refusal after the first, so the browser's message bubble shows the short one: laying
  // out the huge one there would take the browser minutes.
  ASSERT_TRUE(eval<bool>("const i = document.createElement('input'); i.setCustomValidity(" +
                         kPastTheCut +
                         "); document.querySelector('form #budget').form.append(i); true"));
  auto out = contact_form::submit_and_confirm(page());
  ASSERT_TRUE(out) << out.error().display();
  // Compared whole, but reported by its start and size: the text is three million characters.
  const std::string got = out->reason.value_or("<none>");
  const std::string want =
      "Couldn't confirm it sent: " + native + "; " + std::string(kLimit - native.size(), '\x01');
  EXPECT_TRUE(got == want) << got.substr(0, 80) << "... " << got.size() << " bytes";
  EXPECT_EQ(server_->submissions(s), 0u);
}

TEST_F(PageText, AHugeHomePageStillLeadsToItsContactPage) {
  cv_test::PageServer site;
  site.add("/",
           "<html><body><a href=\"/contact\">Contact us</a><script>"
           "document.body.appendChild(document.createComment(" +
               kHuge + "));</script></body></html>");
  site.add("/contact",
           "<html><body><form action=\"/send\"><label for=\"m\">Message"
           "</label><textarea id=\"m\" name=\"m\" required></textarea>"
           "<button>Send</button></form></body></html>");
  auto report = contact_form::open_and_fill(page(), nullptr, "", site.url("/"), values(true));
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_TRUE(report->found);
  EXPECT_EQ(report->url, site.url("/contact"));
}

}  // namespace
