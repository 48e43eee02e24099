#include "core/account/api_error.hpp"

namespace vellomar {

namespace {

// The same value in the other JSON type: objects member by member (in the target's order; a
// repeated key keeps its last value), arrays item by item, and the scalars as they are.
template <class To, class From>
To convert(const From& value) {
  if (value.is_object()) {
    To out = To::object();
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = convert<To>(it.value());
    return out;
  }
  if (value.is_array()) {
    To out = To::array();
    for (const auto& item : value) out.push_back(convert<To>(item));
    return out;
  }
  switch (value.type()) {
    case From::value_t::string:
      return To(value.template get_ref<const std::string&>());
    case From::value_t::boolean:
      return To(value.template get<bool>());
    case From::value_t::number_unsigned:
      return To(value.template get<std::uint64_t>());
    case From::value_t::number_integer:
      return To(value.template get<std::int64_t>());
    case From::value_t::number_float:
      return To(value.template get<double>());
    default:
      return To(nullptr);
  }
}

}  // namespace

Json sorted_to_json(const SortedJson& value) { return convert<Json>(value); }

SortedJson to_sorted(const Json& value) { return convert<SortedJson>(value); }

Json ApiError::to_json() const {
  SortedJson out = SortedJson::object();
  out["code"] = code;
  out["message"] = message;
  out["status"] = status;
  if (extra.is_object()) {
    for (auto it = extra.begin(); it != extra.end(); ++it) out[it.key()] = it.value();
  }
  return sorted_to_json(out);
}

ApiError storage_error(const std::string& why) { return ApiError("storage", "Couldn’t save to this computer: " + why); }

}  // namespace vellomar
