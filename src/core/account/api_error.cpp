#include "core/account/api_error.hpp"

namespace vellomar {

Json sorted_to_json(const SortedJson& value) {
  if (value.is_object()) {
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = sorted_to_json(it.value());
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(sorted_to_json(item));
    return out;
  }
  switch (value.type()) {
    case SortedJson::value_t::string:
      return Json(value.get_ref<const std::string&>());
    case SortedJson::value_t::boolean:
      return Json(value.get<bool>());
    case SortedJson::value_t::number_unsigned:
      return Json(value.get<std::uint64_t>());
    case SortedJson::value_t::number_integer:
      return Json(value.get<std::int64_t>());
    case SortedJson::value_t::number_float:
      return Json(value.get<double>());
    default:
      return Json(nullptr);
  }
}

SortedJson to_sorted(const Json& value) {
  if (value.is_object()) {
    SortedJson out = SortedJson::object();
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = to_sorted(it.value());
    return out;
  }
  if (value.is_array()) {
    SortedJson out = SortedJson::array();
    for (const auto& item : value) out.push_back(to_sorted(item));
    return out;
  }
  switch (value.type()) {
    case Json::value_t::string:
      return SortedJson(value.get_ref<const std::string&>());
    case Json::value_t::boolean:
      return SortedJson(value.get<bool>());
    case Json::value_t::number_unsigned:
      return SortedJson(value.get<std::uint64_t>());
    case Json::value_t::number_integer:
      return SortedJson(value.get<std::int64_t>());
    case Json::value_t::number_float:
      return SortedJson(value.get<double>());
    default:
      return SortedJson(nullptr);
  }
}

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
