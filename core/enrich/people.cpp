/*
 * Finds the people a page names, in two passes that share one Collector and so one limit and one
 * set of held names. The first pass walks the JSON-LD blocks of the raw HTML, where a Person
 * object with a plausible name is enough. The second runs only if there is room left: it scans
 * headings, bold text and elements with a name class in the stripped page, and keeps a name only
 * when role_after finds a job title behind it. Because JSON-LD goes first, its record of a person
 * wins over the visible one. looks_like_name is the gate for both passes and also marks where one
 * person's text ends and the next begins.
 */
#include "core/enrich/people.hpp"

#include <functional>
#include <unordered_set>

#include "core/enrich/contact_links.hpp"
#include "core/enrich/emails.hpp"
#include "core/enrich/name_scan.hpp"
#include "core/enrich/unicode.hpp"

namespace enrich {

// Group 1 is the script's body, ending at the first closing script tag. The type value must be
// exactly application/ld+json between its quotes, so one with a parameter after it does not match.
const regex::Regex& json_ld_re() {
  static const regex::Regex re = regex::Regex::fixed(
      R"((?is)<script[^>]*type\s*=\s*["']application/ld\+json["'][^>]*>(.*?)</script>)");
  return re;
}

// Group 1 holds the content of a heading, strong or b element, group 2 that of an element with a
// name class. find_people takes these matches from NameScanner, whose patterns in opener_re and
// Closers spell out the same two branches, so a change here has to be made there as well.
const regex::Regex& name_candidates_re() {
  static const regex::Regex re = regex::Regex::fixed(
      R"((?is)<(?:h[2-6]|strong|b)\b[^>]*>(.*?)</(?:h[2-6]|strong|b)>|<[a-z0-9]+\b[^>]*class\s*=\s*["'][^"']*name[^"']*["'][^>]*>(.*?)</[a-z0-9]+>)");
  return re;
}

// Matches whole words only: "Director" and "Co-director" count, but "Directors" does not, because
// no word boundary follows the r. Callers check the length first, 40 bytes in looks_like_name and
// 60 in clean_role, to keep the text short.
const regex::ShortTextRegex& job_title_re() {
  static const regex::ShortTextRegex re = regex::ShortTextRegex::fixed(
      R"((?i)\b(managing director|managing partner|practice manager|senior associate|co-founder|founder|director|partner|owner|ceo|principal|associate|attorney|advocate|accountant|dentist|manager|conveyancer|paralegal|consultant)\b)");
  return re;
}

namespace {

// The limit for one page. merge_page applies a limit of its own to the whole record.
constexpr std::size_t kMaxPeople = 10;

// Looked up with the word as written, so only the lower-case form is a particle: "Jane van Zyl"
// has two name words, "Jane Van Zyl" has three.
const std::unordered_set<std::string_view>& particles() {
  static const std::unordered_set<std::string_view> s = {"de",  "du",  "le",  "la",  "da",  "van",
                                                         "der", "den", "von", "del", "ter", "ten"};
  return s;
}

// A single word from this list rejects the whole text, so an entry that is also a surname drops
// the people who bear it. Entries must be lower case without a closing full stop, the form
// stop_key produces, or they can never match. Whole words are compared: "Townsend" passes although
// "town" is listed.
const std::unordered_set<std::string_view>& stop_words() {
  static const std::unordered_set<std::string_view> s = {"our",
                                                         "the",
                                                         "team",
                                                         "contact",
                                                         "us",
                                                         "about",
                                                         "read",
                                                         "more",
                                                         "home",
                                                         "welcome",
                                                         "meet",
                                                         "services",
                                                         "service",
                                                         "practice",
                                                         "areas",
                                                         "area",
                                                         "why",
                                                         "get",
                                                         "in",
                                                         "touch",
                                                         "call",
                                                         "email",
                                                         "office",
                                                         "hours",
                                                         "law",
                                                         "attorneys",
                                                         "inc",
                                                         "incorporated",
                                                         "pty",
                                                         "ltd",
                                                         "cape",
                                                         "town",
                                                         "south",
                                                         "africa",
                                                         "view",
                                                         "who",
                                                         "we",
                                                         "are",
                                                         "is",
                                                         "did",
                                                         "you",
                                                         "also",
                                                         "know",
                                                         "where",
                                                         "operate",
                                                         "how",
                                                         "works",
                                                         "work",
                                                         "blog",
                                                         "posts",
                                                         "post",
                                                         "news",
                                                         "latest",
                                                         "no",
                                                         "level",
                                                         "attention",
                                                         "experience",
                                                         "experiences",
                                                         "court",
                                                         "direct",
                                                         "access",
                                                         "intermediaries",
                                                         "senior",
                                                         "junior",
                                                         "what",
                                                         "choose",
                                                         "client",
                                                         "clients",
                                                         "testimonials",
                                                         "case",
                                                         "cases",
                                                         "expertise",
                                                         "focus",
                                                         "values",
                                                         "mission",
                                                         "vision",
                                                         "history",
                                                         "careers",
                                                         "join",
                                                         "insights",
                                                         "articles",
                                                         "resources",
                                                         "faq",
                                                         "faqs",
                                                         "legal",
                                                         "firm",
                                                         "family",
                                                         "commercial",
                                                         "litigation",
                                                         "property",
                                                         "estate",
                                                         "estates",
                                                         "planning",
                                                         "labour",
                                                         "criminal",
                                                         "divorce",
                                                         "conveyancing",
                                                         "wills",
                                                         "trusts",
                                                         "tax",
                                                         "corporate",
                                                         "business",
                                                         "company",
                                                         "and",
                                                         "of",
                                                         "for",
                                                         "to",
                                                         "with",
                                                         "a",
                                                         "an",
                                                         "your",
                                                         "my",
                                                         "free",
                                                         "consultation",
                                                         "book",
                                                         "now",
                                                         "today",
                                                         "here",
                                                         "help",
                                                         "support",
                                                         "privacy",
                                                         "policy",
                                                         "terms",
                                                         "conditions",
                                                         "copyright",
                                                         "rights",
                                                         "reserved",
                                                         "address",
                                                         "phone",
                                                         "location",
                                                         "locations",
                                                         "follow",
                                                         "social",
                                                         "media",
                                                         "quick",
                                                         "links",
                                                         "useful",
                                                         "menu",
                                                         "search",
                                                         "subscribe",
                                                         "newsletter",
                                                         "sign",
                                                         "up",
                                                         "login",
                                                         "page",
                                                         "site",
                                                         "map",
                                                         "directions",
                                                         "opening",
                                                         "monday",
                                                         "friday",
                                                         "saturday",
                                                         "sunday",
                                                         "professional",
                                                         "professionals",
                                                         "people",
                                                         "staff",
                                                         "partners",
                                                         "directors",
                                                         "associates",
                                                         "member",
                                                         "members",
                                                         "group",
                                                         "solutions",
                                                         "consulting",
                                                         "management",
                                                         "dispute",
                                                         "resolution",
                                                         "injury",
                                                         "personal",
                                                         "accident",
                                                         "claims",
                                                         "fund",
                                                         "road",
                                                         "debt",
                                                         "collection",
                                                         "notary",
                                                         "notarial",
                                                         "high",
                                                         "general",
                                                         "information",
                                                         "testimonial",
                                                         "reviews",
                                                         "review",
                                                         "awards",
                                                         "approach",
                                                         "process",
                                                         "steps",
                                                         "step",
                                                         "benefits",
                                                         "features",
                                                         "pricing",
                                                         "fees",
                                                         "cost",
                                                         "costs",
                                                         "quote",
                                                         "domestic",
                                                         "violence",
                                                         "immigration",
                                                         "maintenance",
                                                         "custody",
                                                         "eviction",
                                                         "evictions",
                                                         "insolvency",
                                                         "medical",
                                                         "negligence",
                                                         "employment",
                                                         "contracts",
                                                         "contract",
                                                         "civil",
                                                         "matters",
                                                         "drafting",
                                                         "mediation",
                                                         "arbitration",
                                                         "transfers",
                                                         "bonds"};
  return s;
}

// A job title anywhere in a short text. A text the engine cannot decide counts as holding none.
bool has_job_title(std::string_view text) {
  auto r = job_title_re().is_match(text);
  return r && *r;
}

// Wants a capital first, then only letters, apostrophes, hyphens and full stops. "O'Brien",
// "Smith-Jones" and "J." pass; "smith", "Smith," and "Smith2" fail. Later capitals are allowed, so
// "DOE" passes too and is left to normalize_name_case.
bool name_word_ok(std::string_view w) {
  bool first = true;
  for (std::size_t i = 0; i < w.size();) {
    const uni::Char c = uni::decode(w, i);
    i += c.len;
    if (first) {
      if (!((c.cp >= 'A' && c.cp <= 'Z') || (c.cp >= 192 && uni::is_upper(c.cp)))) return false;
      first = false;
      continue;
    }
    // Setting bit 0x20 maps A to Z onto a to z and brings no other character into that range, so
    // one range test covers both cases.
    const bool ascii_letter = (c.cp | 0x20) >= 'a' && (c.cp | 0x20) <= 'z';
    if (!(ascii_letter || c.cp == '\'' || c.cp == '-' || c.cp == '.' ||
          (c.cp >= 170 && uni::is_letter(c.cp))))
      return false;
  }
  return true;
}

// Brings a word to the form of the stop list: "Inc." becomes "inc". The full stops have to go
// because name_word_ok lets them through.
std::string stop_key(std::string_view w) {
  std::string k = uni::to_lower(w);
  while (!k.empty() && k.back() == '.') k.pop_back();
  return k;
}

// Collects people up to the page limit; a name already held would be removed later anyway.
struct Collector {
  // The caller's vector, filled in place, so it must outlive the collector. It should start empty:
  // names knows only what add has put in, not what the vector held before.
  std::vector<store::Person>& out;
  // Lower-cased names, so "JANE DOE" and "Jane Doe" are one person. Both holds and add must fold
  // the case in the same way.
  std::unordered_set<std::string> names;
  std::size_t limit;
  bool full() const { return out.size() >= limit; }
  bool holds(const std::string& name) const { return names.count(uni::to_lower(name)) != 0; }
  void add(store::Person p) {
    // The limit is tested before the insert, so a person refused for lack of room leaves no name
    // behind. The insert is test and record in one: the first entry for a name stays, and a later
    // one does not fill in its missing role or address.
    if (full() || !names.insert(uni::to_lower(p.name)).second) return;
    out.push_back(std::move(p));
  }
};

// Visits the value depth first, so people come out in the order they are written, and a person
// before anyone nested inside that person's object.
void walk_json_ld(const json::Value& v, const std::function<bool(store::Person)>& add) {
  // Returns through `add`'s answer: false stops the walk.
  struct Walker {
    const std::function<bool(store::Person)>& add;
    bool go(const json::Value& v) {
      if (v.is_array()) {
        for (const auto& e : v.items()) {
          if (!go(e)) return false;
        }
        return true;
      }
      // A string, number, boolean or null holds no people; true lets the walk go on with its
      // neighbours.
      if (!v.is_object()) return true;
      bool person = false;
      // The type may be one string or a list of them, so ["Person", "Attorney"] counts as a person
      // too. The comparison is exact, capital included.
      if (const json::Value* t = v.find("@type")) {
        if (t->is_string()) {
          person = t->as_string() == "Person";
        } else if (t->is_array()) {
          for (const auto& e : t->items())
            person = person || (e.is_string() && e.as_string() == "Person");
        }
      }
      if (person) {
        const json::Value* name = v.find("name");
        if (name && name->is_string()) {
          const std::string_view n = uni::trim(name->as_string());
          // An unlikely name only keeps this object from being added; its members are still walked
          // below.
          if (looks_like_name(n)) {
            store::Person p;
            p.name = normalize_name_case(n);
            // The title is taken as written, without the job title test that clean_role makes for
            // visible text. A person without one is still added, since the markup itself says that
            // this is a person.
            if (const json::Value* r = v.find("jobTitle"); r && r->is_string())
              p.role = std::string(uni::trim(r->as_string()));
            if (const json::Value* e = v.find("email"); e && e->is_string()) {
              // Strips the prefix as often as it is repeated, 7 being the length of "mailto:", and
              // leaves the rest for clean_email to judge.
              std::string_view em = e->as_string();
              while (em.starts_with("mailto:")) em.remove_prefix(7);
              p.email = clean_email(em);
            }
            if (!add(std::move(p))) return false;
          }
        }
      }
      // Every member is walked whatever its key, so people inside a graph, an employee list or
      // another person are found without a list of keys to keep up to date.
      for (const auto& [key, value] : v.members()) {
        if (!go(value)) return false;
      }
      return true;
    }
  };
  // The final answer is dropped, as false has already done its work by ending the walk. A caller
  // that has to know why it ended asks its own collector.
  Walker{add}.go(v);
}

// The candidate text of one match: its content with tags blanked, entities decoded, white space
// collapsed.
std::string candidate_text(std::string_view text, const detail::NameMatch& m) {
  // Tags go before entities are decoded, so an escaped angle bracket in the text is not taken for
  // markup. A blank in place of each tag keeps words apart: a line break tag between "Jane" and
  // "Doe" gives "Jane Doe", not "JaneDoe".
  return decode_entities(
      replace_tags(text.substr(m.group_start, m.group_end - m.group_start), " "));
}

// The end of the first n characters after a start that only moves forward, kept with a count of
// the characters between the two ends, so a page full of names is not recounted per name.
class WindowEnd {
 public:
  WindowEnd(std::string_view text, std::size_t n) : t_(text), n_(n) {}
  // Starts must not go backwards between calls, and each must lie on a character boundary within
  // the text. With n = 3 over "abcdef", after(0) gives 3; after(2) then drops two characters from
  // the count, leaving one, and reads two more to give 5.
  std::size_t after(std::size_t start) {
    while (start_ < start) {
      const std::size_t len = uni::decode(t_, start_).len;
      // Only characters inside the old window were counted, so steps taken beyond its end must not
      // lower the count, which is an unsigned number and already 0 there.
      if (start_ < end_) --count_;
      start_ += len;
    }
    // After a jump past the old end the window starts again, empty, at the new start. Without
    // this, the characters skipped over would be counted as part of it.
    if (end_ < start_) end_ = start_, count_ = 0;
    // Stops at the end of the text as well, so a window near the end of the page is simply
    // shorter.
    while (count_ < n_ && end_ < t_.size()) {
      end_ += uni::decode(t_, end_).len;
      ++count_;
    }
    return end_;
  }

 private:
  std::string_view t_;
  std::size_t n_;
  std::size_t start_ = 0, end_ = 0, count_ = 0;
};

// Looks for a role between the end of a name element and the next name, so that one person is not
// given the title of another. With "Jane Doe", "Director" and "John Smith" in three elements, the
// region ends where John Smith's element starts, and "Director" is the first line in it that
// clean_role accepts. The closers must have been built from this same page, since they are
// positions in it.
std::optional<std::string> role_after(std::string_view page, const detail::Closers& closers,
                                      std::size_t from, WindowEnd& window) {
  const std::size_t w_end = window.after(from);
  // A scanner of its own, so the caller's place in the page does not move. An element counts only
  // if its closing tag also lies within the window.
  detail::NameScanner scan(page, closers, from, w_end);
  std::size_t region_end = w_end;
  while (auto d = scan.next()) {
    // An element that is not a name, such as a job title in bold, is passed over and stays in the
    // region, where it may well be the role.
    if (looks_like_name(candidate_text(page, *d))) {
      region_end = d->start;
      break;
    }
  }
  // The 600 characters include markup. They are cut after the search for the next name, so a name
  // element that starts early but closes beyond them still ends the region.
  const std::string_view region = uni::first_chars(page.substr(from, region_end - from), 600);
  // Each tag becomes a line break here, not a blank as in candidate_text, so every piece of text
  // between tags is judged as a role of its own.
  const std::string lines = replace_tags(region, "\n");
  std::string_view all = lines;
  while (true) {
    const std::size_t nl = all.find('\n');
    // On the last line nl is npos and substr takes all that is left, so that line is tested before
    // the search gives up.
    if (auto r = clean_role(all.substr(0, nl))) return r;
    if (nl == std::string_view::npos) return std::nullopt;
    all.remove_prefix(nl + 1);
  }
}

}  // namespace

// One closing full stop is ignored: "Dr." and "dr" both count. looks_like_name skips these words
// when it counts, and name_local_parts leaves them out of the address, so a new title here affects
// both.
bool is_honorific(std::string_view word) {
  std::string w = uni::to_lower(word);
  if (!w.empty() && w.back() == '.') w.pop_back();
  return w == "mr" || w == "mrs" || w == "ms" || w == "dr" || w == "adv" || w == "prof";
}

// Accepts two to four name words, not counting honorifics and particles. "Dr Jane van der Merwe"
// leaves Jane and Merwe and passes; "Dr Jane" leaves one word and fails; "Our Team" falls to the
// stop words and "Managing Director" to the job title test.
bool looks_like_name(std::string_view text) {
  // The limit is in bytes, so an accented letter takes up more than one of the 40. It also bounds
  // the text that reaches the title pattern at the end.
  if (text.size() > 40) return false;
  const auto words = uni::split_white_space(text);
  // A leading particle is refused although particles elsewhere are skipped: "van Zyl" on its own
  // is a part of a name.
  if (words.empty() || particles().count(words.front())) return false;
  std::vector<std::string_view> names;
  for (std::string_view w : words) {
    if (is_honorific(w) || particles().count(w)) continue;
    names.push_back(w);
  }
  if (names.size() < 2 || names.size() > 4) return false;
  // Only neighbours are compared, ignoring case: "Jane Jane" is refused, "Jane Doe Jane" is not.
  for (std::size_t i = 1; i < names.size(); ++i) {
    if (uni::to_lower(names[i]) == uni::to_lower(names[i - 1])) return false;
  }
  for (std::string_view w : names) {
    if (!name_word_ok(w) || stop_words().count(stop_key(w))) return false;
  }
  // The whole text is tested, because a title may span words that each pass alone. "Jane Doe
  // Attorney" is refused here, as none of its words is a stop word.
  return !has_job_title(text);
}

// Changes only names without a single lower-case letter: "JANE DOE" becomes "Jane Doe", while
// "Jane McDonald" comes back untouched. In a changed name only the first character of each word
// stays a capital, so "O'BRIEN" becomes "O'brien".
std::string normalize_name_case(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const uni::Char c = uni::decode(text, i);
    if ((c.cp >= 'a' && c.cp <= 'z') || (c.cp > 169 && uni::is_lower(c.cp)))
      return std::string(text);
    i += c.len;
  }
  std::string out;
  for (std::string_view w : uni::split_white_space(text)) {
    if (!out.empty()) out.push_back(' ');
    // The first character may take several bytes, as in "ÉMILE"; cutting after one byte would
    // split it.
    const std::size_t n = uni::decode(w, 0).len;
    out += uni::to_upper(w.substr(0, n));
    out += uni::to_lower(w.substr(n));
  }
  return out;
}

// Stops at the first other character, a blank included. The junk characters are single ASCII
// bytes, so no multi-byte character is ever cut. The result is a view into the caller's text.
std::string_view role_trim(std::string_view t) {
  auto junk = [](char c) { return c == ',' || c == '-' || c == ':' || c == '|'; };
  while (!t.empty() && junk(t.front())) t.remove_prefix(1);
  while (!t.empty() && junk(t.back())) t.remove_suffix(1);
  return t;
}

std::optional<std::string> clean_role(std::string_view line) {
  const std::string decoded = decode_entities(line);
  // Blanks are trimmed on both sides of role_trim, since they would hide the punctuation before it
  // and are laid bare after it: " | Director - " becomes "| Director -", then " Director ", then
  // "Director".
  const std::string_view r = uni::trim(role_trim(uni::trim(decoded)));
  // Length and word count first: the title pattern only ever sees short texts.
  if (r.size() > 60 || uni::split_white_space(r).size() > 8) return std::nullopt;
  if (!has_job_title(r)) return std::nullopt;
  // A copy is needed because r points into decoded, which ends with this call. The line is kept
  // whole, not cut down to the title that matched.
  return std::string(r);
}

// Appends every person the value holds: unlike find_people it sets no limit and keeps repeated
// names, and its callback never stops the walk.
void people_from_json_ld(const json::Value& value, std::vector<store::Person>& people) {
  walk_json_ld(value, [&](store::Person p) {
    people.push_back(std::move(p));
    return true;
  });
}

std::vector<store::Person> find_people(std::string_view html) {
  std::vector<store::Person> out;
  Collector people{out, {}, kMaxPeople};
  for (const auto& m : json_ld_re().all(html)) {
    if (people.full()) break;
    // A block that does not parse is skipped on its own; the blocks after it are still read.
    auto v = json::parse(uni::trim(m.group_or_empty(1)));
    if (!v) continue;
    walk_json_ld(*v, [&](store::Person p) {
      people.add(std::move(p));
      // The answer depends on the room left, not on whether this person was added, so a duplicate
      // does not end the walk.
      return !people.full();
    });
  }
  if (people.full()) return out;
  // From here on, offsets count in this stripped copy and not in html. The scanner and the window
  // keep views into it, so it has to stay alive and unchanged until the loop is done.
  const std::string page = strip_blocks(html);
  // Built once and shared by the main scan and by each role_after call, so the closing tags are
  // not searched for again per name.
  const detail::Closers closers(page);
  detail::NameScanner scan(page, closers, 0, page.size());
  // One window serves all names. Matches come in page order, so their ends only grow, which is
  // what after requires.
  WindowEnd window(page, 2000);
  while (!people.full()) {
    auto c = scan.next();
    if (!c) break;
    const std::string text = candidate_text(page, *c);
    if (!looks_like_name(text)) continue;
    std::string name = normalize_name_case(text);
    if (people.holds(name)) continue;  // a later duplicate is dropped whatever its role
    // A name without a role is dropped but not recorded as held, so the same name further down the
    // page can still be taken if a title follows it there. The search starts at c->end, past the
    // name's closing tag.
    if (auto role = role_after(page, closers, c->end, window)) {
      store::Person p;
      p.name = std::move(name);
      p.role = std::move(role);
      people.add(std::move(p));
    }
  }
  return out;
}

}  // namespace enrich
