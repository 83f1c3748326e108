/*
 * Checks how sender profiles, named profiles and application settings are read from JSON and
 * written back. Tables of inputs run through the readers, and each result is compared with either
 * "ok" or the exact error text, so wording is part of what is checked. Values already parsed go
 * through from_value or read_value, while stored text goes through from_json, which also refuses
 * trailing text and repeated keys. The sender record is nested in both of the others, so its
 * rules, such as refusing null, show up in their tests too.
 */
#include <gtest/gtest.h>

#include "app/src/records.hpp"
#include "platform/json/record.hpp"
#include "store/records.hpp"
#include "store/records_rows.hpp"
#include "tests/records/helpers.hpp"

namespace {

using records_test::J;
using records_test::outcome;
using store::SenderProfile;

// All six members are plain strings, so a blank one prints as "" and is not dropped or turned into
// null. Quotes and line breaks are escaped.
TEST(SenderProfileForms, CompactAndPretty) {
  SenderProfile empty;
  EXPECT_EQ(empty.to_json(),
            R"({"name":"","company":"","email":"","phone":"","website":"","offer":""})");
  SenderProfile s{"Ana", "Acme \"Ltd\"", "ana@acme.test", "+1 555", "https://acme.test", "Sites\n"};
  EXPECT_EQ(s.to_json(),
            R"({"name":"Ana","company":"Acme \"Ltd\"","email":"ana@acme.test","phone":"+1 555",)"
            R"("website":"https://acme.test","offer":"Sites\n"})");
}

// The reader takes an object or an array filled in member order. Missing members become empty
// strings, but a member that is present must be a string, so null is refused although leaving the
// key out is fine. Seven elements fail because the record has six members.
TEST(SenderProfileForms, ArgumentReader) {
  struct Case {
    const char* json;
    std::string expect;
  };
  const Case cases[] = {
      {"{}", "ok"},
      {R"({"name":"A","title":"boss","Name":"B"})", "ok"},
      {R"(["A","B"])", "ok"},
      {R"(["a","b","c","d","e","f","g"])", "invalid length 7, expected fewer elements in array"},
      {R"({"phone":5})", "invalid type: integer `5`, expected a string"},
      {R"({"phone":null})", "invalid type: null, expected a string"},
      {R"({"phone":{}})", "invalid type: map, expected a string"},
      {"null", "invalid type: null, expected struct SenderProfile"},
      {"\"Ana\"", "invalid type: string \"Ana\", expected struct SenderProfile"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(SenderProfile::from_value(J(c.json))), c.expect) << c.json;
  }
  // Keys match by exact case: "Name" is an unknown key like "title" and is skipped, so it does not
  // overwrite the value "A".
  EXPECT_EQ(SenderProfile::from_value(J(R"({"name":"A","title":"boss","Name":"B"})"))->name, "A");
  // A short array fills from the front: "A" becomes the name, "B" the company, and the other four
  // stay empty.
  auto two = SenderProfile::from_value(J(R"(["A","B"])")).value();
  EXPECT_EQ(two, (SenderProfile{"A", "B", "", "", "", ""}));
}

// Reading from text has to consume the whole input as one value. Empty text, a repeated key, an
// unclosed brace or anything but whitespace after the object gives no record.
TEST(SenderProfileForms, ColumnTextFailsOnAnythingOdd) {
  const char* bad[] = {"", "null", R"({"name":"A"} x)", R"({"name":"A","name":"B"})", "{"};
  for (const char* t : bad) EXPECT_FALSE(SenderProfile::from_json(t)) << t;
  // Spaces, tabs and line breaks around the object are allowed, so text with a trailing newline
  // still reads.
  auto ok = SenderProfile::from_json("\n  {\"name\":\"A\"}\r\n\t ");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->name, "A");
  EXPECT_EQ(SenderProfile::from_json("{}").value(), SenderProfile{});
}

TEST(ProfileRecords, InputReader) {
  struct Case {
    const char* json;
    std::string expect;
  };
  // Only name is required; id may be null or absent, and sender falls back to a blank one. Values
  // are checked as they are met and missing fields afterwards, so {"sender":null} reports the bad
  // sender, not the absent name. In array form [7] supplies an id and then runs out at the name,
  // hence length 1, while [null,"Main"] is complete.
  const Case cases[] = {
      {R"({"name":"Main"})", "ok"},
      {R"({"id":null,"name":"Main","sender":{"offer":"x"}})", "ok"},
      {R"({"id":3,"sender":{}})", "missing field `name`"},
      {R"({"name":"Main","sender":null})", "invalid type: null, expected struct SenderProfile"},
      {R"({"sender":null})", "invalid type: null, expected struct SenderProfile"},
      {R"({"id":"3","name":"Main"})", "invalid type: string \"3\", expected i64"},
      {R"({"id":1.0,"name":"Main"})", "invalid type: floating point `1.0`, expected i64"},
      {R"([null,"Main"])", "ok"},
      {"[7]", "invalid length 1, expected struct ProfileInput with 3 elements"},
      {"[]", "invalid length 0, expected struct ProfileInput with 3 elements"},
      {R"([null,"Main",{},1])", "invalid length 4, expected fewer elements in array"},
      {"5", "invalid type: integer `5`, expected struct ProfileInput"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(store::ProfileInput::read_value(J(c.json))), c.expect) << c.json;
  }
  auto p = store::ProfileInput::read_value(J(R"([null,"Main"])")).value();
  EXPECT_EQ(p, (store::ProfileInput{std::nullopt, "Main", SenderProfile{}}));

  // Through the argument helper the dispatcher uses: wrapped, and a missing argument.
  auto args = J(R"({"profile":{"sender":null}})");
  // The helper puts the argument and command names in front of the reader's own message, which
  // stays unchanged at the end.
  EXPECT_EQ(outcome(json::arg<store::ProfileInput>(args, "save_profile", "profile")),
            "invalid args `profile` for command `save_profile`: invalid type: null, expected "
            "struct SenderProfile");
  // With the argument absent there is no reader message to pass on, so the text after the prefix
  // names the command and the required key.
  EXPECT_EQ(outcome(json::arg<store::ProfileInput>(J("{}"), "save_profile", "profile")),
            "invalid args `profile` for command `save_profile`: command save_profile missing "
            "required key profile");
}

// The sender is nested in full, blank members included, between name and the timestamps.
TEST(ProfileRecords, ProfileWriter) {
  store::Profile p{2, "Main", SenderProfile{"Ana", "", "", "", "", ""}, "2024-01-02T03:04:05Z",
                   "2024-01-02T03:04:06Z"};
  EXPECT_EQ(p.to_json(),
            R"({"id":2,"name":"Main","sender":{"name":"Ana","company":"","email":"","phone":"",)"
            R"("website":"","offer":""},"created_at":"2024-01-02T03:04:05Z",)"
            R"("updated_at":"2024-01-02T03:04:06Z"})");
  EXPECT_EQ(json::to_json(std::vector<store::Profile>{}), "[]");
}

TEST(SettingsRecord, ArgumentReader) {
  struct Case {
    const char* json;
    std::string expect;
  };
  // No field is required, so {} and [] both read. Null is accepted for browser_path and
  // last_project but refused for workers, theme and sender. Integers must fit their type:
  // 4294967296 is one past the largest u32, while the smallest i64 is accepted for last_project. A
  // float such as 4.0 is refused even though it is whole.
  const Case cases[] = {
      {"{}", "ok"},
      {"[]", "ok"},
      {R"({"browser_path":null,"last_project":null})", "ok"},
      {R"({"workers":null})", "invalid type: null, expected u64"},
      {R"({"workers":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"workers":4.0})", "invalid type: floating point `4.0`, expected u64"},
      {R"({"max_sends_per_day":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"auto_find_emails":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"theme":null})", "invalid type: null, expected a string"},
      {R"({"sender":null})", "invalid type: null, expected struct SenderProfile"},
      {R"({"last_project":-9223372036854775808})", "ok"},
      {R"([1,null,null,"dark",false,{},1,2,3])",
       "invalid length 9, expected fewer elements in array"},
      {"true", "invalid type: boolean `true`, expected struct Settings"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(lib::Settings::read_value(J(c.json))), c.expect) << c.json;
  }
  EXPECT_EQ(lib::Settings::read_value(J("{}")).value(), lib::Settings{});
  // A zero worker count is kept as given and not replaced by the default of 4. The unknown keys
  // "junk" and "Theme" are skipped, so theme stays "system".
  auto zero = lib::Settings::read_value(J(R"({"workers":0,"junk":[1],"Theme":"dark"})")).value();
  EXPECT_EQ(zero.workers, 0u);
  EXPECT_EQ(zero.theme, "system");
  // Four elements fill workers, browser_path, last_project and theme in that order; the members
  // after them keep their defaults, here true and 60.
  auto arr = lib::Settings::read_value(J(R"([2,"/usr/bin/chromium",7,"dark"])")).value();
  EXPECT_EQ(arr.browser_path, "/usr/bin/chromium");
  EXPECT_EQ(arr.last_project, 7);
  EXPECT_EQ(arr.theme, "dark");
  EXPECT_TRUE(arr.auto_find_emails);
  EXPECT_EQ(arr.min_seconds_between, 60u);
}

// The key lookup wants the exact name: another case or a leading space finds no field. The
// expecting text is the same wording that ends the reader's wrong-type message.
TEST(SettingsRecord, KeyMatcher) {
  using F = lib::Settings::Field;
  EXPECT_EQ(lib::Settings::visit_field("workers"), F::Workers);
  EXPECT_EQ(lib::Settings::visit_field("min_seconds_between"), F::MinSecondsBetween);
  EXPECT_EQ(lib::Settings::visit_field("Workers"), std::nullopt);
  EXPECT_EQ(lib::Settings::visit_field(" theme"), std::nullopt);
  EXPECT_EQ(lib::Settings::expecting, "struct Settings");
}

// Both forms hold the same keys in the same order. The pretty one indents by two spaces per level,
// so the sender's members sit at four, and it ends at the closing brace without a newline.
TEST(SettingsRecord, FileAndReplyForms) {
  lib::Settings s;
  s.last_project = 3;
  s.sender.name = "Ana";
  EXPECT_EQ(s.to_json(),
            R"({"workers":4,"browser_path":null,"last_project":3,"theme":"system",)"
            R"("auto_find_emails":true,"sender":{"name":"Ana","company":"","email":"","phone":"",)"
            R"("website":"","offer":""},"max_sends_per_day":25,"min_seconds_between":60})");
  EXPECT_EQ(s.to_pretty_json(),
            "{\n"
            "  \"workers\": 4,\n"
            "  \"browser_path\": null,\n"
            "  \"last_project\": 3,\n"
            "  \"theme\": \"system\",\n"
            "  \"auto_find_emails\": true,\n"
            "  \"sender\": {\n"
            "    \"name\": \"Ana\",\n"
            "    \"company\": \"\",\n"
            "    \"email\": \"\",\n"
            "    \"phone\": \"\",\n"
            "    \"website\": \"\",\n"
            "    \"offer\": \"\"\n"
            "  },\n"
            "  \"max_sends_per_day\": 25,\n"
            "  \"min_seconds_between\": 60\n"
            "}");
  // The file text reads back whole; a broken sender or trailing text fails the whole file.
  EXPECT_EQ(lib::Settings::from_json(s.to_pretty_json()).value(), s);
  // The valid workers value does not rescue this text: the reader returns nothing rather than a
  // partly filled record.
  EXPECT_FALSE(lib::Settings::from_json(R"({"workers":2,"sender":null})"));
  EXPECT_FALSE(lib::Settings::from_json(R"({"workers":2} {})"));
  // A repeated key is refused inside the nested sender as well, not only at the top level.
  EXPECT_FALSE(lib::Settings::from_json(R"({"sender":{"name":"a","name":"b"}})"));
}

}  // namespace
