// People: JSON-LD Person objects, names in the markup with the role that follows, the name test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/enrich/people.hpp"

namespace {

using enrich::find_people;
using store::Person;
using P = std::vector<Person>;

// Role and email default to empty, so a row names only what it expects to be found. The values are
// passed in the order of Person's fields: name, role, email.
Person person(std::string name, std::optional<std::string> role = std::nullopt,
              std::optional<std::string> email = std::nullopt) {
  return Person{std::move(name), std::move(role), std::move(email)};
}

TEST(FindPeople, MarkupNamesNeedARole) {
  struct Row {
    const char* name;
    std::string html;
    // An empty list means that the name was seen but no usable role followed it. In "second name
    // takes the title" the search for Jane Doe's role ends at the next name, so "Director" goes to
    // John Smith alone.
    P want;
  } rows[] = {
      {"heading and role",
       "<h3>Jane Doe</h3><p>Managing Partner</p>",
       {person("Jane Doe", "Managing Partner")}},
      {"heading and prose", "<h3>Jane Doe</h3><p>We have served the city since the war.</p>", {}},
      {"second name takes the title",
       "<h3>Jane Doe</h3><h3>John Smith</h3><p>Director</p>",
       {person("John Smith", "Director")}},
      {"long role line skipped",
       "<h3>Jane Doe</h3><p>Director of everything that happens in this very large building</p>"
       "<p>| Senior Associate:</p>",
       {person("Jane Doe", "Senior Associate")}},
      {"nine words skipped",
       "<b>Jane Doe</b><p>a b c d e f g h partner</p><p>Partner</p>",
       {person("Jane Doe", "Partner")}},
      {"capitals re-cased", "<h2>JANE DOE</h2><p>Owner</p>", {person("Jane Doe", "Owner")}},
      {"mixed case kept", "<h2>Jane DOE</h2><p>Owner</p>", {person("Jane DOE", "Owner")}},
      {"class name element",
       "<div class=\"team-name\">Jane Doe</div><span>Attorney</span>",
       {person("Jane Doe", "Attorney")}},
      {"tags inside the name",
       "<strong><a href=x>Jane</a> Doe</strong>\n<em>CEO</em>",
       {person("Jane Doe", "CEO")}},
      {"entities decoded",
       "<h4>Jane&nbsp;O&#39;Brien</h4><p>Dentist</p>",
       {person("Jane O'Brien", "Dentist")}},
      {"script text is no role", "<h3>Jane Doe</h3><script>Director</script><p>x</p>", {}},
      {"role past 600 characters",
       "<h3>Jane Doe</h3><p>" + std::string(700, 'x') + "</p><p>Owner</p>",
       {}},
      {"honorific kept",
       "<h3>Dr. Jane Doe</h3><p>Dentist</p>",
       {person("Dr. Jane Doe", "Dentist")}},
      {"Mr. with two words",
       "<h3>Mr. John Smith</h3><p>Owner</p>",
       {person("Mr. John Smith", "Owner")}},
      {"Mr. with one word", "<h3>Mr. Smith</h3><p>Owner</p>", {}},
      {"Mrs without point",
       "<h3>Mrs Jane Smith</h3><p>Owner</p>",
       {person("Mrs Jane Smith", "Owner")}},
      {"stop word", "<h3>Meet Jane</h3><p>Owner</p>", {}},
  };
  // A line that is too long or has nine words is passed over, not taken as the end of the search,
  // so the shorter title after it is still found. The 700 filler characters, by contrast, put
  // "Owner" out of reach and the name is dropped.
  for (const auto& r : rows) EXPECT_EQ(find_people(r.html), r.want) << r.name;
}

TEST(FindPeople, JsonLdFirstAndNested) {
  // The heading stands first in the page and gives Jane Doe the role "Owner", so the test can tell
  // which source wins. The last script holds broken JSON, which must not spoil the people read
  // from the block before it.
  const std::string html = R"(<h3>Jane Doe</h3><p>Owner</p>
<script type="application/ld+json">{"@type":"Organization","founder":{"@type":"Person",
"name":" Jane Doe ","jobTitle":"Founder of the firm and its longest serving partner since 1980",
"email":"mailto:Jane@Acme.com"},"employee":[{"@type":["Thing","Person"],"name":"Al Brown",
"email":"not an address"},{"@type":"person","name":"Lo Case"}]}</script>
<script type="application/ld+json">{ broken </script>)";
  // The structured data wins: Jane Doe appears once, with its title and not "Owner". That title
  // has eleven words and is kept whole, though a markup line of nine is passed over. Al Brown
  // needs no role and loses only his bad email, and the type may be a list. "person" in lower case
  // is not accepted, so Lo Case is missing.
  EXPECT_EQ(find_people(html),
            (P{person("Jane Doe", "Founder of the firm and its longest serving partner since 1980",
                      "jane@acme.com"),
               person("Al Brown")}));
}

TEST(FindPeople, AtMostTenDistinct) {
  std::string html;
  // Eleven names, one more than the limit, so Kim must be the one left out and Jon the last kept.
  const char* names[] = {"Ann", "Ben", "Cal", "Dee", "Eve", "Fay",
                         "Gus", "Hal", "Ivy", "Jon", "Kim"};
  for (const char* n : names) html += std::string("<h3>") + n + " Doe</h3><p>Partner</p>";
  const auto got = find_people(html);
  ASSERT_EQ(got.size(), 10u);
  EXPECT_EQ(got.front().name, "Ann Doe");
  EXPECT_EQ(got.back().name, "Jon Doe");
  // "ANN DOE" is re-cased to "Ann Doe" before duplicates are compared, so the second heading adds
  // nobody.
  EXPECT_EQ(find_people("<h3>Ann Doe</h3><p>Owner</p><h3>ANN DOE</h3><p>CEO</p>").size(), 1u);
}

TEST(LooksLikeName, Table) {
  struct Row {
    std::string text;
    // A name needs two to four words, and an honorific is not counted: "Mr. Smith" has one word
    // left and fails, while "Ms. Jane Doe" passes. Small words such as "van der" may stand inside
    // a name but not open it, so "van Dijk Jan" fails.
    bool want;
  } rows[] = {
      {"Jane Doe", true},
      {"Jane", false},
      {"Anna Maria Jane Doe Smith", false},
      {"Janeanne Doeberger Smithsonian Abercrombie", false},  // 41 bytes
      {"Jane Director", false},
      {"van Dijk Jan", false},
      {"Jan van der Berg", true},
      {"Our Team", false},
      {"Cape Town", false},
      {"Jane jane", false},
      {"Jane Jane", false},
      {"Émile Zola", true},
      {"Jane doe", false},
      {"Jane D'Arcy-Smith", true},
      {"Jane Doe2", false},
      {"Ms. Jane Doe", true},
      {"Mrs. Jane Doe", true},
      {"PROF. Jane Doe", true},
      {"Mr. Smith", false},
      {"Dr Doe", false},
      {"Jane Doe Inc.", false},
      {"Ñandú Ōsaka", true},
      {"Jane Æsir", true},
      {"Jane Doe (CEO)", false},
      {"Jane Cofounder", true},  // no title inside a word
      {"Jane Co-founder", false},
  };
  // Capitals are recognised beyond ASCII, as in "Émile", "Ōsaka" and "Æsir". Title words rule a
  // name out only as whole words, and a hyphen separates words: "Jane Co-founder" fails where
  // "Jane Cofounder" passes.
  for (const auto& r : rows) EXPECT_EQ(enrich::looks_like_name(r.text), r.want) << r.text;
}

// GCC 12 at -O2 raises false -Warray-bounds and -Wstringop-overflow warnings inside char_traits on
// the strings built below with `std::string(n, c) + "..."`: it follows the move of the grown
// temporary through the short-string branch with the long string's length.
#ifndef __clang__  // clang knows not every one of these names
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
TEST(Names, CaseRoleAndHonorifics) {
  EXPECT_EQ(enrich::normalize_name_case("JANE DOE"), "Jane Doe");
  // Re-casing also joins the words with single blanks, so the double blank here disappears.
  EXPECT_EQ(enrich::normalize_name_case("ÉMILE  ZOLA"), "Émile Zola");
  // One word with lower-case letters is enough to leave the whole name as written; only names
  // entirely in capitals are re-cased.
  EXPECT_EQ(enrich::normalize_name_case("Jane DOE"), "Jane DOE");
  EXPECT_EQ(enrich::normalize_name_case("JANE ßTRAUSS"), "JANE ßTRAUSS");  // ß is lower case
  EXPECT_EQ(enrich::clean_role(" | Senior Associate: "), "Senior Associate");
  EXPECT_EQ(enrich::clean_role("Partner &amp; Head"), "Partner & Head");
  // The plural does not count as the title "partner", so a section heading like this one is not
  // taken for a role.
  EXPECT_EQ(enrich::clean_role("Our partners"), std::nullopt);
  // At 67 characters the line is refused for its length although it does contain the title
  // "owner".
  EXPECT_EQ(enrich::clean_role(std::string(61, 'a') + " owner"), std::nullopt);
  EXPECT_EQ(enrich::role_trim("-,:|x|:,-"), "x");
  for (const char* h : {"mr", "Mr.", "MRS", "ms.", "dr", "Dr.", "adv", "adv.", "prof", "Prof."})
    EXPECT_TRUE(enrich::is_honorific(h)) << h;
  // At most one point may follow an honorific, and a point alone or an empty string is not one.
  for (const char* h : {"mr..", "sir", "m", ".", ""}) EXPECT_FALSE(enrich::is_honorific(h)) << h;
}
#ifndef __clang__
#pragma GCC diagnostic pop
#endif

TEST(PeopleFromJsonLd, AppendsEveryPerson) {
  // The three entries cover a plain person, one nested under "@graph" whose title is a number, and
  // one whose name is a single word.
  auto v = json::parse(R"([{"@type":"Person","name":"Ann Doe"},{"@graph":[{"@type":"Person",
    "name":"Ann Doe","jobTitle":7}]},{"@type":"Person","name":"x"}])");
  // Stops here if parsing failed, because the value is dereferenced below.
  ASSERT_TRUE(v);
  std::vector<Person> out;
  enrich::people_from_json_ld(*v, out);
  // Ann Doe is listed twice because this step only appends; find_people is what reduces repeated
  // names to one. The numeric title is ignored without losing the person, and "x" is left out
  // because it does not pass as a name.
  EXPECT_EQ(out, (P{person("Ann Doe"), person("Ann Doe")}));
}

}  // namespace
