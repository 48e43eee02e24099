#pragma once
// The program's one shape of "a value, or the text that says why there is none", and the early
// return that hands such a failure on unchanged.
//
// Failures that carry more than a text keep their own error type (the account's `ApiError`, the
// file checks' `FileError`); the propagation macros work for any `tl::expected`.
#include <string>
#include <tl/expected.hpp>
#include <utility>

namespace vellomar {

template <class T>
using Result = tl::expected<T, std::string>;

// A step with nothing to give back but its failure text.
using Status = Result<void>;

}  // namespace vellomar

// Returns the failure of `result` (a `tl::expected`, named or made in place, evaluated once) from
// the enclosing function, as `tl::unexpected` of the same error. A macro, because only the caller
// can return from itself; a plain statement rather than a GNU statement expression, which
// coroutines do not allow. Coroutines use VELLOMAR_CO_TRY.
#define VELLOMAR_TRY(...)                                                                        \
  do {                                                                                           \
    if (auto&& vellomar_tried_ = (__VA_ARGS__); !vellomar_tried_)                                \
      return ::tl::unexpected(std::forward<decltype(vellomar_tried_)>(vellomar_tried_).error()); \
  } while (false)

#define VELLOMAR_CO_TRY(...)                                                                        \
  do {                                                                                              \
    if (auto&& vellomar_tried_ = (__VA_ARGS__); !vellomar_tried_)                                   \
      co_return ::tl::unexpected(std::forward<decltype(vellomar_tried_)>(vellomar_tried_).error()); \
  } while (false)
