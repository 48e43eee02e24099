#include "core/service/internal.hpp"

namespace vellomar::service_detail {

namespace {

constexpr std::string_view kBearer = "Bearer ";

bool is_visible_ascii_or_tab(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// Looks at every byte whatever the earlier ones were, so the time taken says nothing about
// where a wrong candidate first differs.
bool same_in_constant_time(std::string_view a, std::string_view b) {
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

std::optional<std::string_view> raw_header_value(std::string_view raw_header, std::string_view name) {
  // The first line is the request line; the parser has checked the syntax of the rest.
  std::size_t at = raw_header.find("\r\n");
  while (at != std::string_view::npos) {
    at += 2;
    std::size_t end = raw_header.find("\r\n", at);
    std::string_view line = raw_header.substr(at, end == std::string_view::npos ? end : end - at);
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && same_name(line.substr(0, colon), name)) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      return value;
    }
    at = end;
  }
  return std::nullopt;
}

CallerCheck check_caller(const ServiceState& state, std::string_view raw_header) {
  // Pages in a browser send an origin; the hooks and the tool server never do.
  if (raw_header_value(raw_header, "origin")) return CallerCheck::Forbidden;
  auto value = raw_header_value(raw_header, "authorization");
  if (!value || !is_visible_ascii_or_tab(*value) || !value->starts_with(kBearer)) return CallerCheck::Unauthorized;
  std::string_view candidate = value->substr(kBearer.size());
  if (candidate.size() != state.token.size()) return CallerCheck::Unauthorized;
  return same_in_constant_time(candidate, state.token) ? CallerCheck::Pass : CallerCheck::Unauthorized;
}

}  // namespace vellomar::service_detail
