#pragma once
// The strict record reader: declared keys in any order, unknown keys skipped with their value,
// a key given twice or a value of the wrong type refused, the array form where a record allows
// it. Complaints name what was wrong the way the page and the tests read them, for example
// "invalid type: string \"7\", expected u32" or "duplicate field `guarded`".
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/result.hpp"

namespace vellomar {

using Complaint = Status;

// What a value is, as complaints describe it: "integer `-1`", "string \"7\"", "null", "map".
std::string describe_value(const Json& value);
// "invalid type: {what the value is}, expected {expected}"
std::string invalid_type(const Json& value, std::string_view expected);

Complaint read_value(const Json& v, bool& out);
Complaint read_value(const Json& v, std::string& out);
Complaint read_value(const Json& v, std::uint32_t& out);
Complaint read_value(const Json& v, std::uint64_t& out);
Complaint read_value(const Json& v, std::int64_t& out);
Complaint read_value(const Json& v, double& out);
Complaint read_value(const Json& v, Json& out);  // any value, taken as it is

// null reads as none; anything else must read as T.
template <class T>
Complaint read_value(const Json& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T inner{};
  if (auto r = read_value(v, inner); !r) return r;
  out = std::move(inner);
  return {};
}

template <class T>
Complaint read_value(const Json& v, std::vector<T>& out) {
  if (!v.is_array()) return tl::unexpected(invalid_type(v, "a sequence"));
  std::vector<T> items;
  items.reserve(v.size());
  for (const Json& element : v) {
    T item{};
    if (auto r = read_value(element, item); !r) return r;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

enum class Presence { Optional, Required };
enum class ArrayForm { Refused, Allowed };

struct Field {
  std::string_view key;
  std::function<Complaint(const Json&)> read;
  Presence presence = Presence::Optional;
};

// A declared field that keeps the value the record already holds when the key is missing.
template <class T>
Field field(std::string_view key, T& out) {
  return Field{key, [&out](const Json& v) { return read_value(v, out); }, Presence::Optional};
}
// A declared field whose key must be there ("missing field `key`" otherwise).
template <class T>
Field required_field(std::string_view key, T& out) {
  return Field{key, [&out](const Json& v) { return read_value(v, out); }, Presence::Required};
}

// Reads an object (or, with ArrayForm::Allowed, an array of the values in field order) into
// the fields. Members are taken in the order they were written, so the first fault wins.
// `type_name` names the record in complaints, e.g. "struct SetupState".
Complaint read_record(const Json& v, std::string_view type_name, std::initializer_list<Field> fields,
                      ArrayForm form = ArrayForm::Refused);

// Parses a whole text and reads it as T with read_value.
template <class T>
Result<T> read_json_text(std::string_view text) {
  auto parsed = parse_json(text);
  VELLOMAR_TRY(parsed);
  T out{};
  VELLOMAR_TRY(read_value(*parsed, out));
  return out;
}

}  // namespace vellomar
