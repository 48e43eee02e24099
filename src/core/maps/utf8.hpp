#pragma once
// UTF-8 decoding shared by this area's files (internal).
#include <cstdint>
#include <string>
#include <string_view>

namespace vellomar::maps_detail {

// Decodes the code point at `i` and gives its length in bytes. An invalid sequence gives U+FFFD
// and the length of its longest valid-looking start (at least 1).
std::size_t decode_utf8(std::string_view s, std::size_t i, std::uint32_t& cp);
// The bytes with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace vellomar::maps_detail
