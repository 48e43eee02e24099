#pragma once
// The failure of an account operation, as every account command rejects with it.
#include <cstdint>
#include <string>
#include <tl/expected.hpp>

#include "core/base/json.hpp"

namespace vellomar {

struct ApiError {
  std::string code;
  std::string message;
  std::uint16_t status = 0;
  SortedJson extra = SortedJson::object();  // the service's other error members

  ApiError() = default;
  ApiError(std::string code_, std::string message_, std::uint16_t status_ = 0)
      : code(std::move(code_)), message(std::move(message_)), status(status_) {}

  // One object: code, message, status, then every member of `extra` at the top level (a member
  // named "status" replaces ours); members in ascending name order.
  Json to_json() const;
};

template <class T>
using ApiResult = tl::expected<T, ApiError>;

// The storage failure: "Couldn’t save to this computer: {why}", status 0.
ApiError storage_error(const std::string& why);

// A general value with its members in ascending name order, as the page and files get it.
Json sorted_to_json(const SortedJson& value);
// A parsed value as a general one: members sorted, a repeated key keeps its last value.
SortedJson to_sorted(const Json& value);

}  // namespace vellomar
