#pragma once
// The Unicode case and class tests that names are compared by (map matching, the memory
// survey's duplicate names, the feature lookup of the tool calls), over the tables that
// unicode_tables.py generates.
#include <cstdint>
#include <string>
#include <string_view>

namespace vellomar {

// Full Unicode lower-casing (context-free mappings). Bytes that are not UTF-8 become U+FFFD.
std::string unicode_lower(std::string_view text);
// Unicode letters and digits (general categories L and N).
bool is_alphanumeric_code_point(std::uint32_t cp);
// A word character of the mention rule: a letter, a digit, "_" or "-".
bool is_word_code_point(std::uint32_t cp);

}  // namespace vellomar
