#pragma once
// Small helpers shared by the record tests.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/json/json.hpp"

namespace records_test {

// Parses a JSON fixture; a broken fixture fails the test that uses it.
inline json::Value J(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << "fixture is not JSON: " << text;
  return v ? *v : json::Value();
}

// The outcome of a read as one comparable text: "ok" or the message.
template <class R>
std::string outcome(const R& r) {
  return r ? std::string("ok") : r.error();
}

}  // namespace records_test
