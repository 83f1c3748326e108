#pragma once
// Errors are values: every operation that can fail returns Result<T, E>.
#include <string>

#include <tl/expected.hpp>

template <class T, class E = std::string>
using Result = tl::expected<T, E>;

template <class E>
using Err = tl::unexpected<E>;

// Shorthand for returning an error: `return fail(StoreError::...)`.
template <class E>
tl::unexpected<std::decay_t<E>> fail(E&& e) {
  return tl::unexpected<std::decay_t<E>>(std::forward<E>(e));
}
