// The record writer: keys in declaration order, null versus a left-out key, flattened tagged
// variants, computed keys, two-element arrays, the pretty form, and a read back of what it wrote.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/json/record.hpp"
#include "record_fixtures.hpp"

namespace {

TEST(WriteRecord, AbsentOptionalsAreNullOrLeftOut) {
  fx::Links links;
  // A field without a value leaves no key behind in this record, so an untouched one is an empty
  // object.
  EXPECT_EQ(json::to_json(links), "{}");
  links.whatsapp = "+441234";
  EXPECT_EQ(json::to_json(links), R"({"whatsapp":"+441234"})");

  fx::Audit audit;
  audit.lead_score = 70;
  // The optional fields are left out, but an empty list is a value and is written as [].
  EXPECT_EQ(json::to_json(audit), R"({"lead_score":70,"lead_reasons":[]})");
  audit.lead_reasons = {"no https", "old \"copyright\""};
  audit.copyright_year = -5;
  audit.response_secs = std::nan("");  // present but not finite: the key stays, with null
  EXPECT_EQ(json::to_json(audit),
            R"({"lead_score":70,"lead_reasons":["no https","old \"copyright\""],)"
            R"("copyright_year":-5,"response_secs":null})");
  audit.response_secs = 2.0;
  EXPECT_EQ(json::to_json(audit),
            R"({"lead_score":70,"lead_reasons":["no https","old \"copyright\""],)"
            R"("copyright_year":-5,"response_secs":2.0})");

  fx::Row row;
  row.key = "k\n";
  row.count = {"Caf\xC3\xA9", 2};
  // An absent audit or first_run is written as null here, where Links and Audit leave their keys
  // out. key_length is not set by the test but computed on writing: "k\n" is two characters. The
  // pair becomes an array, and UTF-8 text passes through unescaped.
  EXPECT_EQ(json::to_json(row),
            "{\"key\":\"k\\n\",\"links\":{},\"audit\":null,\"first_run\":null,\"key_length\":2,"
            "\"count\":[\"Caf\xC3\xA9\",2]}");
  row.audit = fx::Audit{1, {}, std::nullopt, std::nullopt};
  row.first_run = -1;
  EXPECT_EQ(json::to_json(row),
            "{\"key\":\"k\\n\",\"links\":{},\"audit\":{\"lead_score\":1,\"lead_reasons\":[]},"
            "\"first_run\":-1,\"key_length\":2,\"count\":[\"Caf\xC3\xA9\",2]}");
}

TEST(WriteRecord, TaggedVariants) {
  // The tag and the variant's own fields are written straight into the surrounding object, after
  // lat. Started adds the tag alone, Done also adds found.
  fx::Cell cell{7, 51.5, fx::Started{}};
  EXPECT_EQ(json::to_json(cell), R"({"run_id":7,"lat":51.5,"status":"started"})");
  cell.status = fx::Done{12};
  EXPECT_EQ(json::to_json(cell), R"({"run_id":7,"lat":51.5,"status":"done","found":12})");

  fx::Op op = fx::Between{1.0, std::nullopt};
  // Unlike the optional fields of Audit, an absent max is written as null.
  EXPECT_EQ(json::to_json(op), R"({"op":"between","min":1.0,"max":null})");
  op = fx::Empty{};
  EXPECT_EQ(json::to_json(op), R"({"op":"empty"})");
  std::vector<fx::Op> ops{fx::Contains{"x"}, fx::AnyOf{{"a", "b"}}};
  EXPECT_EQ(json::to_json(ops),
            R"([{"op":"contains","value":"x"},{"op":"any_of","values":["a","b"]}])");
}

TEST(WriteRecord, WordsAndScalars) {
  EXPECT_EQ(json::to_json(fx::Site::Missing), R"("missing")");
  EXPECT_EQ(json::to_json(std::optional<fx::Site>{}), "null");
  // The minimum is written as a subtraction because 9223372036854775808 does not fit a signed
  // 64-bit literal.
  EXPECT_EQ(json::to_json(int64_t{-9223372036854775807 - 1}), "-9223372036854775808");
  EXPECT_EQ(json::to_json(uint64_t{18446744073709551615u}), "18446744073709551615");
  EXPECT_EQ(json::to_json(uint32_t{25}), "25");
  // A whole double keeps its .0, so reading the text gives floating point again and not an
  // integer.
  EXPECT_EQ(json::to_json(2.0), "2.0");
  EXPECT_EQ(json::to_json(std::vector<std::string>{}), "[]");
  // The byte 0xFF is not valid UTF-8 and is replaced by U+FFFD, the bytes EF BF BD, so the output
  // stays valid.
  EXPECT_EQ(json::to_json(std::string("a\xff")), "\"a\xEF\xBF\xBD\"");
  std::string out = "[";
  // append_json adds to the text already in the buffer and does not clear it.
  json::append_json(out, true);
  EXPECT_EQ(out, "[true");
}

TEST(WriteRecord, PrettyForm) {
  fx::Prefs p;
  p.sender.name = "Ann";
  p.last_project = 3;
  // Nesting adds two spaces per level, and there is no newline after the last brace. The compact
  // form below has the same keys in the same order.
  EXPECT_EQ(json::to_json_pretty(p),
            "{\n"
            "  \"workers\": 4,\n"
            "  \"browser_path\": null,\n"
            "  \"last_project\": 3,\n"
            "  \"theme\": \"system\",\n"
            "  \"auto_find_emails\": true,\n"
            "  \"sender\": {\n"
            "    \"name\": \"Ann\",\n"
            "    \"company\": \"\",\n"
            "    \"email\": \"\",\n"
            "    \"phone\": \"\",\n"
            "    \"website\": \"\",\n"
            "    \"offer\": \"\"\n"
            "  },\n"
            "  \"max_sends_per_day\": 25,\n"
            "  \"min_seconds_between\": 60\n"
            "}");
  EXPECT_EQ(json::to_json(p),
            R"({"workers":4,"browser_path":null,"last_project":3,"theme":"system",)"
            R"("auto_find_emails":true,"sender":{"name":"Ann","company":"","email":"","phone":"",)"
            R"("website":"","offer":""},"max_sends_per_day":25,"min_seconds_between":60})");
}

TEST(WriteRecord, ReadsBackWhatItWrote) {
  fx::Prefs p;
  // The largest u64 and u32 would show a detour through a double or a signed type, as 2^64 - 1 has
  // no exact double.
  p.workers = 18446744073709551615u;
  p.browser_path = "/usr/bin/chromium \"x\"\n";
  p.theme = "dark";
  p.auto_find_emails = false;
  p.sender.offer = "Sites \xE2\x80\x94 fast\t";
  p.max_sends_per_day = 4294967295u;
  for (const std::string& text : {json::to_json(p), json::to_json_pretty(p)}) {
    auto back = json::from_text<fx::Prefs>(text);
    ASSERT_TRUE(back) << back.error();
    // Comparing the compact texts covers the whole record at once, whichever of the two forms was
    // read.
    EXPECT_EQ(json::to_json(*back), json::to_json(p));
  }

  fx::Form f;
  f.custom = {{"a,b", "x|y"}};
  auto back = json::from_text<fx::Form>(json::to_json(f));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->custom.size(), 1u);
  EXPECT_EQ(back->custom[0].answer, "x|y");
  // A default form has two custom entries, so the cleared list must be written as [] and read as
  // given. Leaving the key out would bring the two entries back.
  f.custom.clear();
  back = json::from_text<fx::Form>(json::to_json(f));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->custom.empty()) << "an empty list stays empty";
}

}  // namespace
