#pragma once
#include <string>

namespace store {

// The current UTC time as every stored time is written: "%Y-%m-%dT%H:%M:%SZ", whole seconds.
// Such texts sort in time order, so the queries compare them as text.
std::string now();

}  // namespace store
