/*
 * Builds the core's error values and renders them as display text, as a debug form and as a list
 * of causes. Each factory starts from a default error and sets the kind with only the members that
 * kind reads, so the switches pick their member by kind. An At error holds another error, and
 * display, debug, causes and equality recurse into it, from the outermost step label down to the
 * first failure.
 */
#include "core/error.hpp"

#include "store/error.hpp"

CoreError CoreError::cdp(InnerError e) {
  CoreError out;
  out.kind_ = Kind::Cdp;
  out.inner_ = std::move(e);
  return out;
}

CoreError CoreError::config(std::string text) {
  CoreError out;
  out.kind_ = Kind::Config;
  out.text_ = std::move(text);
  return out;
}

CoreError CoreError::timeout(std::string what) {
  CoreError out;
  out.kind_ = Kind::Timeout;
  out.text_ = std::move(what);
  return out;
}

CoreError CoreError::json(InnerError e) {
  CoreError out;
  out.kind_ = Kind::Json;
  out.inner_ = std::move(e);
  return out;
}

CoreError CoreError::at(std::string step, CoreError source) {
  CoreError out;
  out.kind_ = Kind::At;
  out.text_ = std::move(step);
  // Each At error built here gets a source, which is why display, debug and causes dereference it
  // without a check.
  out.source_ = std::make_shared<const CoreError>(std::move(source));
  return out;
}

std::string CoreError::display() const {
  switch (kind_) {
    case Kind::Cdp:
      return "browser error: " + inner_.text;
    case Kind::Config:
      return "could not configure the browser: " + text_;
    case Kind::Timeout:
      return "timed out: " + text_;
    case Kind::Json:
      return "unexpected JS result: " + inner_.text;
    case Kind::At:
      return text_ + ": " + source_->display();
  }
  return text_;
}

namespace {

std::string inner_debug(const InnerError& e) {
  return e.debug.empty() ? store::debug_quote(e.text) : e.debug;
}

}  // namespace

std::string CoreError::debug() const {
  switch (kind_) {
    case Kind::Cdp:
      return "Cdp(" + inner_debug(inner_) + ")";
    case Kind::Config:
      return "Config(" + store::debug_quote(text_) + ")";
    case Kind::Timeout:
      return "Timeout(" + store::debug_quote(text_) + ")";
    case Kind::Json:
      return "Json(" + inner_debug(inner_) + ")";
    case Kind::At:
      return "At { step: " + store::debug_quote(text_) + ", source: " + source_->debug() + " }";
  }
  return text_;
}

std::vector<std::string> CoreError::causes() const {
  std::vector<std::string> out;
  switch (kind_) {
    case Kind::Cdp:
    case Kind::Json:
      // The inner text goes in bare, without the prefix that display puts before it.
      out.push_back(inner_.text);
      out.insert(out.end(), inner_.causes.begin(), inner_.causes.end());
      break;
    case Kind::At: {
      out.push_back(source_->display());
      auto rest = source_->causes();
      out.insert(out.end(), rest.begin(), rest.end());
      break;
    }
    case Kind::Config:
    case Kind::Timeout:
      break;
  }
  return out;
}

// Causes can repeat words the display text already has: a timeout on "load" wrapped by step
// "navigate" gives "navigate: timed out: load: timed out: load".
std::string CoreError::with_causes() const {
  std::string out = display();
  for (const auto& c : causes()) {
    out += ": ";
    out += c;
  }
  return out;
}

bool CoreError::operator==(const CoreError& o) const {
  if (kind_ != o.kind_ || text_ != o.text_ || !(inner_ == o.inner_)) return false;
  // If either side has no source, the two are equal only when both have none; otherwise the
  // wrapped errors are compared by value, so chains built separately can be equal.
  if (!source_ || !o.source_) return source_ == o.source_;
  return *source_ == *o.source_;
}
