#pragma once
// Text helpers shared by every area. Texts are UTF-8 byte strings (see utf8.hpp).
#include <string>
#include <string_view>
#include <vector>

#include "core/base/utf8.hpp"

namespace vellomar {

// Trims Unicode white space (the White_Space property) at both ends.
std::string_view trim(std::string_view text);
// The same at the end only.
std::string_view trim_end(std::string_view text);
bool is_blank(std::string_view text);

// A–Z made a–z and every other byte left as it is: how HTTP compares header names and tokens,
// whatever the locale.
std::string ascii_lower(std::string_view text);

// Splits at line feeds; a carriage return right before a line feed is dropped. A final line
// feed does not start another line.
std::vector<std::string_view> split_lines(std::string_view text);

std::string join(const std::vector<std::string>& parts, std::string_view separator);

}  // namespace vellomar
