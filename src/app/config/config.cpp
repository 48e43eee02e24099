/*
 * Assembles the built-in configuration record and serves embedded files, decompressing an entry
 * again at each lookup. Page files and the window icon both go through find_embedded, whose binary
 * search needs a table sorted by key. The content type is chosen from the path's ending alone, not
 * from the bytes.
 */
#include "app/config/config.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "core/context/build_settings.hpp"

namespace vellomar::config {

namespace {
// connect-src has to stay the last directive and without a closing semicolon:
// content_security_policy appends the two IPC sources after a blank, and they extend whichever
// directive ends this text.
constexpr const char* kPolicyStart =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
    "connect-src 'self'";
constexpr const char* kIconKey = "/32x32.png";
}  // namespace

std::string content_security_policy() { return std::string(kPolicyStart) + " " + kIpcScheme + " " + kIpcOrigin; }

std::optional<std::string> find_embedded(std::span<const EmbeddedFile> table, std::string_view key) {
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const EmbeddedFile& file, std::string_view k) { return file.key < k; });
  // lower_bound gives the first key not less than the wanted one, so a missing key lands on its
  // neighbour or the end; hence the equality test.
  if (it == table.end() || it->key != key || !it->data) return std::nullopt;
  std::string out(it->original_size, '\0');
  std::size_t size = out.size();
  // size goes in as the buffer's capacity and comes back as the bytes written. Longer output makes
  // the decoder fail, and shorter output is caught by the comparison.
  if (BrotliDecoderDecompress(it->size, it->data, &size, reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != it->original_size) {
    return std::nullopt;
  }
  return out;
}

std::string content_type_for(std::string_view path) {
  struct Type {
    std::string_view ext;
    const char* type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
  };
  // Case matters: "/a.PNG" gets the fallback type.
  for (const Type& t : kTypes) {
    if (path.ends_with(t.ext)) return t.type;
  }
  return "application/octet-stream";
}

std::optional<PageFile> find_page_file(std::string_view path) {
  auto bytes = find_embedded(page_files(), path);
  if (!bytes) return std::nullopt;
  return PageFile{std::move(*bytes), content_type_for(path)};
}

Configuration build_configuration() {
  Configuration c;
  c.identity =
      Identity{"Vellomar Pro", build::kVersion, build::kIdentifier, "vellomar-pro", "Vellomar Pro desktop app"};
  c.content_security_policy = content_security_policy();
  c.page_operations.assign(std::begin(kPageOperations), std::end(kPageOperations));
  c.default_window_icon_png = find_embedded(icon_files(), kIconKey).value_or(std::string());
  c.updater_key = build::kUpdaterKey;
  return c;
}

}  // namespace vellomar::config
