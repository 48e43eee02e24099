#include "core/base/json.hpp"

#include <vector>

namespace vellomar {
namespace {

// Builds a Json value through the SAX interface so that a repeated key is appended to the
// object (kept for the record reader to refuse) instead of silently overwriting the first.
class KeepingBuilder final : public nlohmann::json_sax<Json> {
 public:
  explicit KeepingBuilder(std::size_t max_depth) : m_max_depth(max_depth) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& k) override {
    m_keys.back() = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    if (m_error.empty()) m_byte = position;
    return fail(ex.what());
  }

  Json take() { return std::move(m_root); }
  const std::string& error() const { return m_error; }
  std::optional<std::size_t> byte() const { return m_byte; }

 private:
  bool fail(std::string text) {
    if (m_error.empty()) m_error = std::move(text);
    return false;
  }

  bool open(Json container) {
    if (m_stack.size() >= m_max_depth) return fail("recursion limit exceeded");
    Json* slot = place(std::move(container));
    m_stack.push_back(slot);
    m_keys.emplace_back();
    return true;
  }

  bool close() {
    m_stack.pop_back();
    m_keys.pop_back();
    return true;
  }

  bool put(Json value) {
    place(std::move(value));
    return true;
  }

  // Puts a value into the innermost open container and returns where it now lives. The
  // containers' storage only grows at its end while a child is open, and a child is always the
  // last element, so pointers to open containers stay valid.
  Json* place(Json value) {
    if (m_stack.empty()) {
      m_root = std::move(value);
      return &m_root;
    }
    Json& top = *m_stack.back();
    if (top.is_array()) {
      top.get_ref<Json::array_t&>().push_back(std::move(value));
      return &top.get_ref<Json::array_t&>().back();
    }
    auto& members = top.get_ref<Json::object_t&>();
    // ordered_map is a vector of pairs: push_back keeps a repeated key as a second member.
    members.push_back({m_keys.back(), std::move(value)});
    return &members.back().second;
  }

  std::size_t m_max_depth;
  Json m_root;
  std::vector<Json*> m_stack;
  std::vector<std::string> m_keys;
  std::string m_error;
  std::optional<std::size_t> m_byte;
};

}  // namespace

tl::expected<Json, JsonFault> parse_json_locating(std::string_view text, std::size_t max_depth) {
  KeepingBuilder builder(max_depth);
  bool ok = sax_parse_text(text, builder);
  if (!ok) {
    return tl::unexpected(
        JsonFault{builder.error().empty() ? std::string("invalid JSON") : builder.error(), builder.byte()});
  }
  return builder.take();
}

Result<Json> parse_json(std::string_view text, std::size_t max_depth) {
  return parse_json_locating(text, max_depth).map_error([](JsonFault fault) { return std::move(fault.message); });
}

std::string dump_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_compact(const SortedJson& value) {
  return value.dump(-1, ' ', false, SortedJson::error_handler_t::replace);
}

std::string dump_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string quoted_literal(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace vellomar
