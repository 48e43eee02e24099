/*
 * Turns parsed JSON into typed C++ values and words the complaint when a value does not fit.
 * read_record matches an object's members, or an array's elements, to the declared fields and
 * hands each to that field's `read`, which the header's helpers bind to a read_value overload
 * writing into the caller's variable. The first complaint ends the reading and is passed on
 * unchanged, so fields read before it keep their new values.
 */
#include "core/base/record.hpp"

#include <limits>
#include <vector>

namespace vellomar {

std::string describe_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean `" + std::string(v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    // dump_compact, because a plain dump() throws on invalid UTF-8.
    case Json::value_t::string: return "string " + dump_compact(v);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + describe_value(v) + ", expected " + std::string(expected);
}

namespace {

std::string invalid_value(const Json& v, std::string_view expected) {
  return "invalid value: " + describe_value(v) + ", expected " + std::string(expected);
}

// Whole numbers only: a number written with a fraction or exponent is a float and refused.
template <class T>
Complaint read_integer(const Json& v, T& out, std::string_view name) {
  // The parser stores non-negative whole numbers as unsigned, so this branch serves signed targets
  // too. 4294967296 read as u32 exceeds 4294967295 and is an invalid value, not an invalid type.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return tl::unexpected(invalid_value(v, name));
    out = static_cast<T>(n);
    return {};
  }
  // is_number_integer also holds for unsigned values, so this test has to come second. A parsed
  // number that gets here is negative: -1 is refused for u64 and kept for i64.
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (n < 0) return tl::unexpected(invalid_value(v, name));
    }
    out = static_cast<T>(n);
    return {};
  }
  return tl::unexpected(invalid_type(v, name));
}

}  // namespace

Complaint read_value(const Json& v, bool& out) {
  if (!v.is_boolean()) return tl::unexpected(invalid_type(v, "a boolean"));
  out = v.get<bool>();
  return {};
}

Complaint read_value(const Json& v, std::string& out) {
  if (!v.is_string()) return tl::unexpected(invalid_type(v, "a string"));
  out = v.get<std::string>();
  return {};
}

Complaint read_value(const Json& v, std::uint32_t& out) { return read_integer(v, out, "u32"); }
Complaint read_value(const Json& v, std::uint64_t& out) { return read_integer(v, out, "u64"); }
Complaint read_value(const Json& v, std::int64_t& out) { return read_integer(v, out, "i64"); }

Complaint read_value(const Json& v, double& out) {
  // Whole numbers pass too: `3` reads as 3.0.
  if (!v.is_number()) return tl::unexpected(invalid_type(v, "f64"));
  out = v.get<double>();
  return {};
}

Complaint read_value(const Json& v, Json& out) {
  out = v;
  return {};
}

Complaint read_record(const Json& v, std::string_view type_name, std::initializer_list<Field> fields,
                      ArrayForm form) {
  const std::vector<Field> declared(fields);
  if (v.is_array() && form == ArrayForm::Allowed) {
    if (v.size() > declared.size()) {
      return tl::unexpected("invalid length " + std::to_string(v.size()) + ", expected " + std::string(type_name) +
                            " with " + std::to_string(declared.size()) + " elements");
    }
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (auto r = declared[i].read(v[i]); !r) return r;
    }
    // Elements fill the fields from the front, so a short array can leave out only trailing ones.
    // With three fields and two elements only the third is checked here: optional, it keeps its
    // value; required, the length is refused.
    for (std::size_t i = v.size(); i < declared.size(); ++i) {
      if (declared[i].presence == Presence::Required) {
        return tl::unexpected("invalid length " + std::to_string(v.size()) + ", expected " + std::string(type_name) +
                              " with " + std::to_string(declared.size()) + " elements");
      }
    }
    return {};
  }
  if (!v.is_object()) return tl::unexpected(invalid_type(v, type_name));

  std::vector<bool> seen(declared.size(), false);
  for (const auto& [key, value] : v.get_ref<const Json::object_t&>()) {
    for (std::size_t i = 0; i < declared.size(); ++i) {
      if (declared[i].key != key) continue;
      // Checked before the read, so a second value is never stored. Unknown keys match no field
      // and may repeat.
      if (seen[i]) return tl::unexpected("duplicate field `" + key + "`");
      seen[i] = true;
      if (auto r = declared[i].read(value); !r) return r;
      break;
    }
  }
  // Runs after all members are read, so a wrong type is reported ahead of a missing field.
  for (std::size_t i = 0; i < declared.size(); ++i) {
    if (!seen[i] && declared[i].presence == Presence::Required) {
      return tl::unexpected("missing field `" + std::string(declared[i].key) + "`");
    }
  }
  return {};
}

}  // namespace vellomar
