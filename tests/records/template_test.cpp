/*
 * Checks the form answers of a message template, the template input sent for saving, and the
 * stored template's writer. What matters most is the difference between missing and blank: a
 * missing form member takes its default, while an empty string or empty list that is present stays
 * empty. The reader tables compare each outcome with "ok" or the exact error text, and further
 * checks look at the values read. Form answers are read in two ways: from_json for text, which
 * refuses repeated keys, and from_value for a command argument, which may be absent.
 */
#include <gtest/gtest.h>

#include "platform/json/record.hpp"
#include "store/records.hpp"
#include "store/records_rows.hpp"
#include "tests/records/helpers.hpp"

namespace {

using records_test::J;
using records_test::outcome;
using store::CustomAnswer;
using store::FormAnswers;
using store::TemplateInput;

// The defaults are five placeholders in braces plus two custom entries. The comma lists in field
// and the bars in answer are ordinary text inside one string each, and the writer leaves them
// unsplit.
TEST(FormAnswersRecord, DefaultsAndWriter) {
  FormAnswers d = FormAnswers::defaults();
  EXPECT_EQ(d.to_json(),
            R"({"name":"{my_name}","email":"{my_email}","phone":"{my_phone}",)"
            R"("company":"{my_company}","website":"{my_website}","custom":[)"
            R"({"field":"how did you hear, where did you hear, how did you find, referred by, )"
            R"(referral source","answer":"Google"},)"
            R"({"field":"topic, reason for, enquiry type, inquiry type, type of enquiry, type of )"
            R"(inquiry, nature of","answer":"General Enquiry|General Inquiry|General|Other"}]})");
  // Built afresh each call: changing one leaves the next untouched.
  d.custom.clear();
  EXPECT_EQ(FormAnswers::defaults().custom.size(), 2u);

  // The writer puts out what the record holds. It does not fill blanks with the defaults; only the
  // reader does that, and only for missing members.
  FormAnswers empty{"", "", "", "", "", {}};
  EXPECT_EQ(empty.to_json(),
            R"({"name":"","email":"","phone":"","company":"","website":"","custom":[]})");

  // write_custom adds the key "custom" together with its array, so it needs an object that is
  // already open, and the caller has to close that object afterwards.
  std::string out;
  json::Writer w(out);
  w.begin_object();
  FormAnswers::write_custom(w, {{"a", "b"}});
  w.end_object();
  EXPECT_EQ(out, R"({"custom":[{"field":"a","answer":"b"}]})");
}

TEST(FormAnswersRecord, ColumnReader) {
  struct Case {
    const char* text;
    std::string expect;
  };
  // Null is refused for every kind of member shown, although leaving the member out is fine. The
  // length limits differ by level: seven elements are too many for the six members of the form,
  // and three are too many for the two of a custom answer. A repeated key fails inside a custom
  // answer as well as at the top.
  const Case cases[] = {
      {"{}", "ok"},
      {"[]", "ok"},
      {"{\"name\":\"\"}", "ok"},
      {"{\"custom\":[]}", "ok"},
      {"{\"custom\":null}", "invalid type: null, expected a sequence"},
      {"{\"name\":null}", "invalid type: null, expected a string"},
      {"{\"custom\":[\"x\"]}", "invalid type: string \"x\", expected struct CustomAnswer"},
      {"{\"custom\":[{\"field\":\"a\",\"answer\":\"b\",\"answer\":\"c\"}]}",
       "duplicate field `answer`"},
      {"{\"email\":\"a\",\"email\":\"b\"}", "duplicate field `email`"},
      {"[\"a\",\"b\",\"c\",\"d\",\"e\",[],\"g\"]",
       "invalid length 7, expected fewer elements in array"},
      {"{\"custom\":[[\"a\",\"b\",\"c\"]]}", "invalid length 3, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct FormAnswers"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(FormAnswers::from_json(c.text)), c.expect) << c.text;
  }
  // Blank text is an error and does not count as an empty object; only {} or [] gives the
  // defaults.
  for (const char* t : {"", "{", "{} x", "   "}) EXPECT_FALSE(FormAnswers::from_json(t)) << t;

  EXPECT_EQ(FormAnswers::from_json("{}").value(), FormAnswers::defaults());
  EXPECT_EQ(FormAnswers::from_json("[]").value(), FormAnswers::defaults());
  EXPECT_EQ(FormAnswers::from_json(" {} \n").value(), FormAnswers::defaults());

  // An empty name that is present replaces the placeholder, and "Name" in another case is skipped
  // as unknown, so the result differs from the defaults in name alone.
  auto named = FormAnswers::from_json(R"({"name":"","Name":"x"})").value();
  FormAnswers want = FormAnswers::defaults();
  want.name = "";
  EXPECT_EQ(named, want);

  // An empty list removes both default custom entries and leaves the other members at their
  // placeholders.
  auto no_custom = FormAnswers::from_json(R"({"custom":[]})").value();
  EXPECT_TRUE(no_custom.custom.empty());
  EXPECT_EQ(no_custom.phone, "{my_phone}");

  // A given custom list replaces the default one as a whole, so the size is 1 and not 3. Within an
  // entry, a missing answer becomes an empty string.
  auto one = FormAnswers::from_json(R"({"custom":[{"field":"budget"}]})").value();
  ASSERT_EQ(one.custom.size(), 1u);
  EXPECT_EQ(one.custom[0], (CustomAnswer{"budget", ""}));
  EXPECT_EQ(one.website, "{my_website}");

  // By position, "N" and "E" become name and email; phone keeps its placeholder and both default
  // custom entries remain.
  auto arr = FormAnswers::from_json(R"(["N","E"])").value();
  EXPECT_EQ(arr.name, "N");
  EXPECT_EQ(arr.email, "E");
  EXPECT_EQ(arr.phone, "{my_phone}");
  EXPECT_EQ(arr.custom.size(), 2u);
}

TEST(FormAnswersRecord, PreviewArgument) {
  // An absent argument and a null one both succeed with an empty optional, so the caller can tell
  // "no form given" from a form of defaults.
  for (const char* args : {"{}", R"({"form":null})"}) {
    auto r = FormAnswers::from_value("preview_template", "form", J(args));
    ASSERT_TRUE(r) << args;
    EXPECT_FALSE(r->has_value()) << args;
  }
  // The result has two layers: the outer one tells whether reading succeeded, the inner one
  // whether a form was given. An empty object counts as given and yields the defaults, hence the
  // double dereference.
  auto d = FormAnswers::from_value("preview_template", "form", J(R"({"form":{}})"));
  ASSERT_TRUE(d && *d);
  EXPECT_EQ(**d, FormAnswers::defaults());
  // In an argument a repeated key counts once, with its last value.
  auto dup = FormAnswers::from_value("preview_template", "form",
                                     J(R"({"form":{"email":"a","email":"b"}})"));
  EXPECT_EQ((*dup)->email, "b");
  EXPECT_EQ(outcome(FormAnswers::from_value("preview_template", "form", J(R"({"form":5})"))),
            "invalid args `form` for command `preview_template`: invalid type: integer `5`, "
            "expected struct FormAnswers");
}

TEST(TemplateInputRecord, Reader) {
  struct Case {
    const char* json;
    std::string expect;
  };
  // The required members are channel, name and body, and the first one missing in that order is
  // reported. A wrong value is reported before any missing member, so a bad custom list hides the
  // absent name and body. In arrays, subject may be absent, so [null,"c","A"] passes over it and
  // fails at body, giving length 4 although only three elements were sent. The id
  // 9223372036854775808 is one past the largest i64.
  const Case cases[] = {
      {R"({"channel":"contact_form","name":"A","body":"Hi"})", "ok"},
      {R"({"id":null,"channel":"c","name":"A","body":"Hi","created_at":5})", "ok"},
      {R"({"body":"Hi"})", "missing field `channel`"},
      {R"({"channel":"c","body":"Hi"})", "missing field `name`"},
      {R"({"channel":"c","name":"A"})", "missing field `body`"},
      {R"({"channel":"c","name":"A","body":"Hi","form":null})",
       "invalid type: null, expected struct FormAnswers"},
      {R"({"channel":"c","form":{"custom":"x"}})",
       "invalid type: string \"x\", expected a sequence"},
      {R"({"id":1.5,"channel":"c","name":"A","body":"Hi"})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"id":9223372036854775808,"channel":"c","name":"A","body":"Hi"})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"channel":"c","name":"A","subject":null,"body":"Hi"})",
       "invalid type: null, expected a string"},
      {"[]", "invalid length 0, expected struct TemplateInput with 6 elements"},
      {"[null]", "invalid length 1, expected struct TemplateInput with 6 elements"},
      {R"([null,"c"])", "invalid length 2, expected struct TemplateInput with 6 elements"},
      {R"([null,"c","A"])", "invalid length 4, expected struct TemplateInput with 6 elements"},
      {R"([null,"c","A","S"])", "invalid length 4, expected struct TemplateInput with 6 elements"},
      {R"([null,"c","A","S","B"])", "ok"},
      {R"([null,"c","A","S","B",{},1])", "invalid length 7, expected fewer elements in array"},
      {"\"t\"", "invalid type: string \"t\", expected struct TemplateInput"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(TemplateInput::read_value(J(c.json))), c.expect) << c.json;
  }
  auto t = TemplateInput::read_value(J(R"({"channel":"c","name":"A","body":"Hi"})")).value();
  EXPECT_EQ(t.id, std::nullopt);
  EXPECT_EQ(t.subject, "");
  EXPECT_EQ(t.form, FormAnswers::defaults());
  // Defaults fill in member by member inside a partly given form: the name becomes "N" while the
  // two default custom entries stay.
  auto partial = TemplateInput::read_value(
                     J(R"({"id":4,"channel":"c","name":"A","body":"Hi","form":{"name":"N"}})"))
                     .value();
  EXPECT_EQ(partial.id, 4);
  EXPECT_EQ(partial.form.name, "N");
  EXPECT_EQ(partial.form.custom.size(), 2u);
  // Five elements reach as far as body, the last required member, so the form may be left off and
  // takes its defaults.
  auto five = TemplateInput::read_value(J(R"([null,"c","A","S","B"])")).value();
  EXPECT_EQ(five.form, FormAnswers::defaults());
  EXPECT_EQ(outcome(json::arg<TemplateInput>(J(R"({"template":{"channel":"c","body":""}})"),
                                             "save_template", "template")),
            "invalid args `template` for command `save_template`: missing field `name`");
}

// The form is nested between body and created_at. Braces in the subject are written as they stand,
// while the line break and quotes in the body are escaped.
TEST(TemplateRecord, WriterAndRoundTripOfItsForm) {
  store::Template t{9,
                    "contact_form",
                    "Intro",
                    "Hello {business_name}",
                    "Line 1\nLine \"2\"",
                    FormAnswers{"n", "e", "", "c", "w", {{"f1", "a|b"}, {"", ""}}},
                    "2024-05-01T10:00:00Z",
                    "2024-05-02T10:00:00Z"};
  EXPECT_EQ(
      t.to_json(),
      R"({"id":9,"channel":"contact_form","name":"Intro","subject":"Hello {business_name}",)"
      R"("body":"Line 1\nLine \"2\"","form":{"name":"n","email":"e","phone":"","company":"c",)"
      R"("website":"w","custom":[{"field":"f1","answer":"a|b"},{"field":"","answer":""}]},)"
      R"("created_at":"2024-05-01T10:00:00Z","updated_at":"2024-05-02T10:00:00Z"})");
  // The blank phone and the entry with two empty strings must come back as they were. That works
  // because the writer prints them; had they been left out, the reader would put {my_phone} back.
  EXPECT_EQ(FormAnswers::from_json(t.form.to_json()).value(), t.form);
  // The empty custom list is written as [] for the same reason: without that key, reading would
  // bring back the two default entries.
  FormAnswers none{"a", "b", "c", "d", "e", {}};
  EXPECT_EQ(FormAnswers::from_json(none.to_json()).value(), none);
}

}  // namespace
