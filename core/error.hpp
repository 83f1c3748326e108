#pragma once
// The core library's error value for browser automation: launching, tabs, scripts and waits.
// Its display text reaches the user unchanged (command replies, run failures, warnings), so the
// prefixes are fixed. `At` wraps an error with the label of the step that failed, and nests.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// An error raised by a component under the core (the protocol client, the JSON reader): its
// display text, its debug form and the display texts of its own causes, outermost first.
struct InnerError {
  std::string text;
  std::string debug;                // empty: the quoted text stands for it
  std::vector<std::string> causes;  // display texts of what caused it, outermost first

  InnerError() = default;
  InnerError(std::string t) : text(std::move(t)) {}  // NOLINT: a bare message converts
  InnerError(std::string t, std::string d, std::vector<std::string> c = {})
      : text(std::move(t)), debug(std::move(d)), causes(std::move(c)) {}
  bool operator==(const InnerError&) const = default;
};

class CoreError {
 public:
  enum class Kind { Cdp, Config, Timeout, Json, At };

  // "browser error: " and the protocol client's text.
  static CoreError cdp(InnerError e);
  // "could not configure the browser: " and the text.
  static CoreError config(std::string text);
  // "timed out: " and what was waited for.
  static CoreError timeout(std::string what);
  // "unexpected JS result: " and the JSON reader's text (a script's result had the wrong form).
  static CoreError json(InnerError e);
  // The step's label, ": ", then the whole display text of `source`.
  static CoreError at(std::string step, CoreError source);
  // Wraps this error with a step label: `err.at("navigate")`.
  CoreError at(std::string step) const& { return at(std::move(step), *this); }

  Kind kind() const { return kind_; }
  // Config, Timeout: the text; At: the step label; Cdp, Json: the inner error's text.
  const std::string& text() const {
    return kind_ == Kind::Cdp || kind_ == Kind::Json ? inner_.text : text_;
  }
  const std::string& step() const { return text_; }
  // Cdp and Json: the inner error; empty otherwise.
  const InnerError& inner() const { return inner_; }
  // At: the wrapped error; nullptr otherwise.
  const CoreError* source() const { return source_.get(); }

  std::string display() const;
  // Log lines only: Timeout("..."), At { step: "...", source: ... }.
  std::string debug() const;
  // The display texts of the error's causes in turn: Cdp and Json their inner error and its
  // causes, At its source and the source's causes; Config and Timeout none.
  std::vector<std::string> causes() const;
  // The display text followed, for each cause in turn, by ": " and the cause's display text.
  std::string with_causes() const;

  bool operator==(const CoreError& o) const;

 private:
  Kind kind_ = Kind::Config;
  std::string text_;
  InnerError inner_;
  // Shared, never changed after construction, so copies of an error stay independent values.
  std::shared_ptr<const CoreError> source_;
};
