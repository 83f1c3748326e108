// The fill script in headless Chromium against the contact test sites: the report of every
// shape, the outlines and consent boxes, the page globals and listeners, and failures.
#include <functional>

#include "core/flows/contact_form/tests/support.hpp"

namespace {

using contact_form_test::Browser;
// Adds nothing to its base; TEST_F takes the class name as the suite name, so these tests are
// listed under Fill.
class Fill : public Browser {};

// The search resumes after the inserted text, so a replacement that contains the searched word is
// not replaced again. The searched word must not be empty: it would match at each position and the
// loop would not end.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// The questions of the plain contact form, in page order; PRIVACY is the privacy box's filled.
const std::string kPlainFields =
    R"([{"label":"First name","input":"text","kind":"first_name","required":true,"filled":true,"options":[]},)"
    R"({"label":"Last name","input":"text","kind":"last_name","required":false,"filled":true,"options":[]},)"
    R"({"label":"Email","input":"email","kind":"email","required":true,"filled":true,"options":[]},)"
    R"({"label":"Confirm email","input":"email","kind":"email","required":false,"filled":true,"options":[]},)"
    R"({"label":"Phone","input":"tel","kind":"phone","required":false,"filled":true,"options":[]},)"
    R"({"label":"Subject","input":"text","kind":"subject","required":false,"filled":true,"options":[]},)"
    R"({"label":"Message","input":"textarea","kind":"message","required":true,"filled":true,"options":[]},)"
    R"({"label":"Topic","input":"select","kind":"custom","required":false,"filled":true,"options":["Sales","Support","Other"]},)"
    R"({"label":"How did you hear about us?","input":"radio","kind":"custom","required":false,"filled":true,"options":["Search engine","A friend","Social media"]},)"
    R"({"label":"I agree to the privacy policy","input":"checkbox","kind":"consent","required":true,"filled":PRIVACY,"options":["I agree to the privacy policy"]},)"
    R"({"label":"Send me marketing updates","input":"checkbox","kind":"consent","required":false,"filled":false,"options":["Send me marketing updates"]}])";
// These are kinds, not fields: "email" stands once although two e-mail fields are filled, and the
// filled custom questions and the consent boxes do not appear at all.
const std::string kPlainFilled =
    R"("filled":["first_name","last_name","email","phone","subject","message"],"missing":[])";

// The short contact form (name, e-mail, phone, message) most other shapes use.
const std::string kShortFields =
    R"([{"label":"Your name","input":"text","kind":"name","required":false,"filled":true,"options":[]},)"
    R"({"label":"Email","input":"email","kind":"email","required":true,"filled":true,"options":[]},)"
    R"({"label":"Phone","input":"tel","kind":"phone","required":PHONE_REQUIRED,"filled":PHONE_FILLED,"options":[]},)"
    R"({"label":"Message","input":"textarea","kind":"message","required":true,"filled":true,"options":[]}EXTRA])";

std::string plain(bool agree) {
  return R"({"found":true,)" + kPlainFilled + R"(,"fields":)" +
         replace_all(kPlainFields, "PRIVACY", agree ? "true" : "false") +
         R"(,"captcha":false,"captcha_visible":false,"consent_checkbox":true,"embedded":null,"url":"URL"})";
}
// The expected report of the short form. The captcha arguments are JSON text, pasted in as they
// are. Phone enters "missing" only when it is both required and empty; an empty optional phone
// would just drop out of "filled". With both flags true the result has "filled" as name, email and
// message, "missing" as phone, and a phone field that is required and not filled.
std::string short_form(const std::string& captcha, const std::string& visible,
                       const std::string& extra = "", bool phone_required = false,
                       bool phone_empty = false) {
  // The extra text lands right after the message field's object and before the closing bracket, so
  // it must bring its own leading comma.
  std::string fields = replace_all(kShortFields, "EXTRA", extra);
  fields = replace_all(fields, "PHONE_REQUIRED", phone_required ? "true" : "false");
  fields = replace_all(fields, "PHONE_FILLED", phone_empty ? "false" : "true");
  return std::string(R"({"found":true,"filled":["name","email",)") +
         (phone_empty ? "" : R"("phone",)") + R"("message"],"missing":)" +
         (phone_empty && phone_required ? R"(["phone"])" : "[]") + R"(,"fields":)" + fields +
         R"(,"captcha":)" + captcha + R"(,"captcha_visible":)" + visible +
         R"(,"consent_checkbox":false,"embedded":null,"url":"URL"})";
}
// The report when no form is chosen. The argument is JSON text, so a provider name needs its own
// quotes. The difference matters to auto_blocker: null leads to "No contact form found", "hubspot"
// to "Form is embedded (hubspot)".
std::string nothing(const std::string& embedded = "null") {
  return R"({"found":false,"filled":[],"missing":[],"fields":[],"captcha":false,"captcha_visible":false,"consent_checkbox":false,"embedded":)" +
         embedded + R"(,"url":"URL"})";
}

}  // namespace

// Compares the whole report as JSON text, so the order of keys and fields, the cut labels and the
// option lists are all held fixed; a change to any of them in the fill script or in to_json needs
// new expected texts here.
TEST_F(Fill, ReportsOfEveryShape) {
  struct Case {
    std::string shape;
    std::string page;
    bool agree;
    // Edits the lead's values before the fill, for rows that need an empty phone or message.
    std::function<void(flows::FillValues&)> change;
    std::string want;  // URL stands for the page's address
  };
  const auto same = [](flows::FillValues&) {};
  // Some rows are meant to be read as pairs. The two captcha rows differ only in
  // "captcha_visible", the flag that makes auto_blocker stop. In "validated-native" the required
  // Budget question has a null kind and stays unfilled while "missing" is empty, so a required
  // question the script cannot place shows up in the field list alone.
  const std::vector<Case> cases = {
      {"plain", "contact", false, same, plain(false)},
      {"plain", "contact", true, same, plain(true)},
      {"ajax", "contact", false, same, plain(false)},
      {"ajax-gone", "contact", true, same, plain(true)},
      {"iframe", "contact", true, same, nothing()},
      {"iframe-hsforms", "contact", true, same, nothing("\"hubspot\"")},
      {"multistep", "contact", true, same, nothing()},
      {"multistep-late-email", "contact", true, same,
       R"({"found":true,"filled":["name","message"],"missing":[],"fields":[)"
       R"({"label":"Your name","input":"text","kind":"name","required":false,"filled":true,"options":[]},)"
       R"({"label":"Message","input":"textarea","kind":"message","required":true,"filled":true,"options":[]}],)"
       R"("captcha":false,"captcha_visible":false,"consent_checkbox":false,"embedded":null,"url":"URL"})"},
      {"captcha", "contact", true, same, short_form("true", "true")},
      {"captcha-invisible", "contact", true, same, short_form("true", "false")},
      {"validated", "contact", true, same, short_form("false", "false")},
      {"validated-native", "contact", true, same,
       short_form(
           "false", "false",
           R"(,{"label":"Budget","input":"text","kind":null,"required":true,"filled":false,"options":[]})")},
      {"errors", "contact", true, same, short_form("false", "false")},
      {"noform", "", true, same, nothing()},
      {"bare-textarea", "contact", true, same,
       R"({"found":true,"filled":["message"],"missing":[],"fields":[)"
       R"({"label":"Your message","input":"textarea","kind":"message","required":false,"filled":true,"options":[]}],)"
       R"("captcha":false,"captcha_visible":false,"consent_checkbox":false,"embedded":null,"url":"URL"})"},
      {"no-button", "contact", true, same, short_form("false", "false")},
      {"early-text", "contact", true, same, short_form("false", "false")},
      {"home-redirect", "contact", true, same, short_form("false", "false")},
      // 100 characters: cut to 85 at a word end, plus an ellipsis.
      {"long-label", "contact", true, same,
       R"({"found":true,"filled":["message"],"missing":[],"fields":[)"
       R"({"label":"Message","input":"textarea","kind":"message","required":true,"filled":true,"options":[]},)"
       R"({"label":"Please describe in as much detail as you possibly can which of our many services…","input":"text","kind":null,"required":false,"filled":false,"options":[]}],)"
       R"("captcha":false,"captcha_visible":false,"consent_checkbox":false,"embedded":null,"url":"URL"})"},
      // The prompt option is the label and not an option; 20 options are cut to 12.
      {"many-options", "contact", true, same,
       R"({"found":true,"filled":["message"],"missing":[],"fields":[)"
       R"({"label":"Message","input":"textarea","kind":"message","required":true,"filled":true,"options":[]},)"
       R"({"label":"-- Choose a service --","input":"select","kind":null,"required":false,"filled":false,)"
       R"("options":["Service 1","Service 2","Service 3","Service 4","Service 5","Service 6","Service 7","Service 8","Service 9","Service 10","Service 11","Service 12"]}],)"
       R"("captcha":false,"captcha_visible":false,"consent_checkbox":false,"embedded":null,"url":"URL"})"},
      // Without a last-name field the whole name goes to the first name.
      {"first-name-only", "contact", true, same,
       R"({"found":true,"filled":["first_name","email","message"],"missing":[],"fields":[)"
       R"({"label":"First name","input":"text","kind":"first_name","required":false,"filled":true,"options":[]},)"
       R"({"label":"Email","input":"email","kind":"email","required":true,"filled":true,"options":[]},)"
       R"({"label":"Message","input":"textarea","kind":"message","required":true,"filled":true,"options":[]}],)"
       R"("captcha":false,"captcha_visible":false,"consent_checkbox":false,"embedded":null,"url":"URL"})"},
      // Two loose text areas: no container is guessed.
      {"two-textareas", "contact", true, same, nothing()},
      {"phone-required", "contact", true, [](flows::FillValues& v) { v.phone.clear(); },
       short_form("false", "false", "", true, true)},
      // An empty message: the box is left alone and "message" is missing twice (it is required).
      {"phone-required", "contact", true, [](flows::FillValues& v) { v.message.clear(); },
       R"({"found":true,"filled":["name","email","phone"],"missing":["message","message"],"fields":[)"
       R"({"label":"Your name","input":"text","kind":"name","required":false,"filled":true,"options":[]},)"
       R"({"label":"Email","input":"email","kind":"email","required":true,"filled":true,"options":[]},)"
       R"({"label":"Phone","input":"tel","kind":"phone","required":true,"filled":true,"options":[]},)"
       R"({"label":"Message","input":"textarea","kind":"message","required":true,"filled":false,"options":[]}],)"
       R"("captcha":false,"captcha_visible":false,"consent_checkbox":false,"embedded":null,"url":"URL"})"},
  };
  // Each row opens its own page and takes new values, so neither an edit to the values nor a fill
  // made by an earlier row reaches the next one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape + (c.agree ? " (agree)" : ""));
    const std::string url = server_->url(site(c.shape), c.page);
    open(url);
    auto v = values(c.agree);
    c.change(v);
    // Called directly and not through open_and_fill, so the address in the report must come from
    // the script itself; the fallback for an empty one plays no part.
    auto r = contact_form::fill_form(page(), v);
    ASSERT_TRUE(r) << r.error().display();
    // The expected text gets the address only here, because it is known only once the row's site
    // is picked from the running server.
    EXPECT_EQ(r->to_json(), replace_all(c.want, "URL", url));
  }
}

// Reads the page back after a fill, which the report cannot vouch for: the values that landed in
// the fields, the ticked boxes, and the outlines that show the user what was done and what is
// left.
TEST_F(Fill, SetsValuesOutlinesAndConsentBoxes) {
  // The browser rewrites a style when it is read back, for instance #22c55e as rgb(34, 197, 94).
  // Setting the same outline on a throwaway element gives the expected text in the browser's own
  // form.
  const std::string green1 = eval<std::string>(
      "(() => { const t = document.createElement('i'); t.style.outline = '2px "
      "solid #22c55e'; return t.style.outline; })()");
  const std::string amber = eval<std::string>(
      "(() => { const t = document.createElement('i'); t.style.outline = '2px "
      "solid #f59e0b'; return t.style.outline; })()");
  // Returns 14 texts in one read, eight values and then six outlines, each written as
  // outline/offset. For the radio button and the two consent boxes the outline is looked up on the
  // enclosing label, not on the input.
  const std::string state =
      "(() => { const q = (s) => document.querySelector(s); const o = (e) => e.style.outline + "
      "'/' + e.style.outlineOffset; return [q('#first_name').value, q('#last_name').value, "
      "q('#email_confirm').value, q('#nl-email').value, q('#topic').value, "
      "q('input[value=friend]').checked ? 'friend' : '', String(q('[name=privacy]').checked), "
      "String(q('[name=marketing_consent]').checked), o(q('#first_name')), o(q('#topic')), "
      "o(q('input[value=friend]').closest('label')), o(q('[name=privacy]').closest('label')), "
      "o(q('[name=marketing_consent]').closest('label')), o(q('#nl-email'))]; })()";
  for (bool agree : {false, true}) {
    SCOPED_TRACE(agree ? "agree" : "review");
    open(server_->url(site("plain")));
    auto r = contact_form::fill_form(page(), values(agree));
    ASSERT_TRUE(r) << r.error().display();
    // Same order as the list the state script returns. Fields that were filled have a green
    // outline at 1px, the chosen radio's label a green one at 2px. The privacy label turns from
    // amber to green with consent. The #nl-email field is not among the form's reported questions:
    // it stays empty and unmarked, which reads as a bare "/".
    const std::vector<std::string> want = {
        "Ada",
        "Lovelace King",
        "ada@example.test",
        "",
        "support",
        "friend",
        agree ? "true" : "false",
        "false",
        green1 + "/1px",
        green1 + "/1px",
        green1 + "/2px",
        agree ? green1 + "/2px" : amber + "/2px",
        amber + "/2px",  // a consent box left for the user, never ticked for marketing
        "/"};
    EXPECT_EQ(eval<std::vector<std::string>>(state), want);
  }
}

// An empty lead phone meets a required phone field. The fill still succeeds as a call; the gap is
// told in the report and marked on the page.
TEST_F(Fill, LeavesTheRequiredFieldsItCannotFillToTheUser) {
  open(server_->url(site("phone-required")));
  auto v = values(true);
  v.phone.clear();
  auto r = contact_form::fill_form(page(), v);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->missing, std::vector<std::string>{"phone"});
  // This is the amber #f59e0b as the browser writes it (f5 is 245, 9e is 158, 0b is 11), at the
  // 2px offset used for things left to the user.
  EXPECT_EQ(eval<std::string>("document.querySelector('#phone').style.outlineOffset + ' ' + "
                              "document.querySelector('#phone').style.outlineColor"),
            "2px rgb(245, 158, 11)");
  // The focus ends on the message box, even though the phone field is the one still to be filled.
  EXPECT_EQ(eval<std::string>("document.activeElement.id"), "message");
}

// Fills the same document twice to show that the listeners are added once while the watched form
// follows the latest fill. The counter must be in place before the first fill, and it counts only
// listeners whose third argument is exactly true; one registered with an options object would go
// unnoticed.
TEST_F(Fill, OnePairOfListenersPerDocumentAndTheLatestForm) {
  open(server_->url(site("validated")));
  // Count the capture listeners the page gets from here on.
  eval<bool>(
      "(() => { window.__adds = []; const add = EventTarget.prototype.addEventListener;"
      "EventTarget.prototype.addEventListener = function (t, f, o) {"
      "if (o === true) window.__adds.push(t); return add.call(this, t, f, o); }; return true; "
      "})()");
  ASSERT_TRUE(contact_form::fill_form(page(), values(true)));
  // The first fill leaves two globals behind: the mark that the document is being watched, and the
  // form it chose.
  EXPECT_TRUE(
      eval<bool>("window.__cvWatching === true && "
                 "window.__cvForm === document.getElementById('contact')"));
  // The page swaps its form for a copy; the second fill chooses the copy.
  eval<bool>(
      "(() => { const f = document.getElementById('contact'); const c = f.cloneNode(true);"
      "c.id = 'copy'; f.replaceWith(c); return true; })()");
  // No page load lies between the fills, so the globals of the first one are still there when the
  // second runs.
  ASSERT_TRUE(contact_form::fill_form(page(), values(true)));
  // One entry of each type after two fills; a second pair would make four entries. The swapped-in
  // copy needs no listeners of its own.
  EXPECT_EQ(eval<std::vector<std::string>>("window.__adds"),
            (std::vector<std::string>{"submit", "click"}));
  EXPECT_TRUE(eval<bool>("window.__cvForm === document.getElementById('copy')"));
  // Filling alone must not look like a send: submit_and_confirm reads these flags as signs that
  // the message went out.
  EXPECT_EQ(contact_form::submit_state(page()), flows::SubmitState{});
}

// The page does have a #name field, but with no form chosen it must stay empty, and neither the
// form nor the watching mark may be set.
TEST_F(Fill, NothingFoundLeavesThePageAlone) {
  open(server_->url(site("multistep")));
  auto r = contact_form::fill_form(page(), values(true));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_FALSE(r->found);
  EXPECT_TRUE(
      eval<bool>("window.__cvForm === undefined && window.__cvWatching === undefined && "
                 "document.querySelector('#name').value === ''"));
}

TEST_F(Fill, AScriptFailureIsABrowserError) {
  open(server_->url(site("plain")));
  // Patched after the page is open, since a new document brings its own prototypes. The comma
  // expression ends in true, so the evaluation has a boolean to return.
  eval<bool>("(HTMLElement.prototype.focus = () => { throw new Error('focus refused'); }, true)");
  auto r = contact_form::fill_form(page(), values(true));
  ASSERT_FALSE(r);
  // An exception thrown inside the script counts as a browser error; the Json kind is kept for a
  // script that ran but returned nothing or the wrong shape.
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Cdp);
  EXPECT_NE(r.error().display().find("focus refused"), std::string::npos) << r.error().display();
}

// The report only says that the field was filled, so the value itself is read here. On the plain
// form the same lead is split into "Ada" and "Lovelace King"; with no last-name field nothing of
// the name may be lost.
TEST_F(Fill, TheWholeNameGoesToAFirstNameFieldAlone) {
  open(server_->url(site("first-name-only")));
  ASSERT_TRUE(contact_form::fill_form(page(), values(true)));
  EXPECT_EQ(eval<std::string>("document.querySelector('#first_name').value"), "Ada Lovelace King");
}
