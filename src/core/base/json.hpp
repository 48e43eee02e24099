#pragma once
// JSON values. Incoming values (command arguments, request bodies, files we read) are parsed into
// `Json`, an ordered value that keeps every member as it was written, a repeated key included, so
// that the record reader can refuse a key given twice. Values we build with declared key order
// are `Json` too; general values whose members go out in ascending byte order are `SortedJson`.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace vellomar {

using Json = nlohmann::ordered_json;
using SortedJson = nlohmann::json;

// Parses one JSON text; whitespace around the value is allowed, anything else after it is an
// error. Repeated keys are kept in the object, in order. Nesting deeper than `max_depth` is
// refused rather than risking the stack.
Result<Json> parse_json(std::string_view text, std::size_t max_depth = 512);

// Why a text is not JSON: the parser's own message, and the byte (counting from 1) at which it
// stopped, which a message can name without echoing the text; a stop at the end of a text cut
// short is one past its last byte. No byte when the text was refused for its nesting.
struct JsonFault {
  std::string message;
  std::optional<std::size_t> byte;
};
// parse_json with the place of the fault.
tl::expected<Json, JsonFault> parse_json_locating(std::string_view text, std::size_t max_depth = 512);

// Runs a SAX handler over one whole JSON text, as parse_json reads it. The library's lexer takes
// a NUL byte for the end of its input, so the text up to a NUL would pass for all of it. JSON has
// no place for a raw NUL (it is neither a token nor blank, and a string must escape it), so a text
// holding one is refused at that byte, through the handler's parse_error.
template <class Sax>
bool sax_parse_text(std::string_view text, Sax& sax) {
  if (std::size_t at = text.find('\0'); at != std::string_view::npos) {
    auto error = nlohmann::detail::parse_error::create(101, at + 1, "a NUL byte is not JSON", nullptr);
    sax.parse_error(at + 1, std::string(1, '\0'), error);
    return false;
  }
  return Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
}

// The value, or null when there is none: the members of records that are "text or null",
// "number or null" and so on.
template <class T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Compact text of a value; strings holding invalid UTF-8 are written with U+FFFD, never thrown.
std::string dump_compact(const Json& value);
std::string dump_compact(const SortedJson& value);
// Two-space pretty text, no line break after the last brace.
std::string dump_pretty(const Json& value);

// A JavaScript/JSON double-quoted literal of a text (quotes, backslashes and control characters
// escaped), safe to place inside a script as data.
std::string quoted_literal(std::string_view text);

}  // namespace vellomar
