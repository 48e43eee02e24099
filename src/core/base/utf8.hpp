#pragma once
// UTF-8 at the level of bytes, one way for every area: the validity check, the one decoder (an
// invalid sequence reads as U+FFFD over its longest valid-looking start, as the lossy decoding
// replaces it), the encoder, and counting characters (Unicode scalar values) for cutting texts.
#include <cstdint>
#include <string>
#include <string_view>

namespace vellomar {

bool is_valid_utf8(std::string_view bytes);

// A byte that continues a sequence (10xxxxxx) and so starts no character.
constexpr bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Decodes the character at `i` and gives its length in bytes. An invalid sequence gives U+FFFD
// and the length of its longest valid-looking start (at least 1).
std::size_t decode_utf8(std::string_view s, std::size_t i, std::uint32_t& cp);

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, std::uint32_t cp);

// Invalid UTF-8 sequences become U+FFFD (each maximal invalid part once).
std::string lossy_utf8(std::string_view bytes);

// The text's first `count` characters, or the whole text when it has no more.
std::string_view first_chars(std::string_view text, std::size_t count);

}  // namespace vellomar
