#pragma once
// A file carried inside the program: its key (a URL path such as "/index.html") and its bytes,
// Brotli-compressed. The tables are generated at build time by tools/embed.
#include <cstddef>
#include <span>
#include <string_view>

namespace vellomar {

struct EmbeddedFile {
  std::string_view key;
  const unsigned char* data;
  std::size_t size;           // compressed
  std::size_t original_size;  // decompressed
};

// The built page files (sorted by key).
std::span<const EmbeddedFile> page_files();
// The application icons (sorted by key): "/32x32.png" and the larger sizes.
std::span<const EmbeddedFile> icon_files();

}  // namespace vellomar
