#pragma once
// E-mail addresses of one page in all the forms sites write them, and the choice of the one
// address to use for a lead. Pure functions over valid UTF-8 text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/regex/regex.hpp"

namespace enrich {

// The page's distinct addresses in the order found: mailto links, Cloudflare-protected addresses,
// plain addresses, then the "[at]"/"(dot)" and "AT"/"DOT" spellings.
std::vector<std::string> find_emails(std::string_view html);
// The candidate as a lower-case address, or none when it is not one (or is a placeholder).
std::optional<std::string> clean_email(std::string_view candidate);
// Without ",", ".", ":" and ";" at either end.
std::string_view email_trim(std::string_view text);
// Cleans the candidate and appends it when accepted and not yet listed.
void push_email(std::vector<std::string>& list, std::string_view candidate);
bool email_on_domain(std::string_view address, std::string_view site_domain);
std::optional<std::string> best_email(const std::vector<std::string>& addresses,
                                      std::string_view site_domain);
// "&nbsp;", "&amp;", the apostrophe entities and "&quot;" decoded, white space collapsed to
// single blanks and trimmed.
std::string decode_entities(std::string_view text);

const regex::Regex& email_re();
const regex::Regex& mailto_re();
const regex::Regex& cfemail_re();
const regex::Regex& bracket_at_dot_re();
const regex::Regex& at_dot_words_re();
const regex::Regex& dot_word_re();
const regex::Regex& junk_email_re();

// The role words, in order of preference, and the free-mail domains.
const std::vector<std::string_view>& role_words();
const std::vector<std::string_view>& free_mail_domains();

// Every occurrence of `from` replaced by `to`, in one pass over the text.
std::string replace_all_text(std::string_view text, std::string_view from, std::string_view to);

}  // namespace enrich
