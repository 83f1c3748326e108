/*
 * Hands out one shared object, built on the first call, by reference, so a change reaches every
 * later reader.
 */
#include "platform/rt/timeouts.hpp"

namespace rt {

Timeouts& timeouts() {
  static Timeouts t;
  return t;
}

}  // namespace rt
