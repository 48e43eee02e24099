// The application icons carried in the program, the ones the desktop entry installs too: a
// rounded square that fills the image to its edges and is transparent outside it, with a smooth
// edge, so that a bar of any colour shows no dark corners around the icon.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "app/config/config.hpp"
#include "app/config/embedded.hpp"

namespace vellomar {
namespace {

struct PixbufUnref {
  void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, PixbufUnref>;

// Decoded as the program decodes its icon: gdk-pixbuf's PNG loader.
Pixbuf decode(const std::string& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  Pixbuf out;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* loaded = gdk_pixbuf_loader_get_pixbuf(loader)) out.reset(GDK_PIXBUF(g_object_ref(loaded)));
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return out;
}

// One icon's pixels, read as red, green, blue, alpha.
class Pixels {
 public:
  explicit Pixels(GdkPixbuf* p)
      : m_size(gdk_pixbuf_get_width(p)), m_stride(gdk_pixbuf_get_rowstride(p)), m_data(gdk_pixbuf_read_pixels(p)) {}
  int size() const { return m_size; }
  const guchar* at(int x, int y) const { return m_data + y * m_stride + x * 4; }
  int alpha(int x, int y) const { return at(x, y)[3]; }

 private:
  int m_size;
  int m_stride;
  const guchar* m_data;
};

struct Corner {
  const char* name;
  int x, y;    // the corner pixel, in a size of 1: 0 or 1
  int dx, dy;  // towards the middle
};
constexpr Corner kCorners[] = {
    {"top left", 0, 0, 1, 1}, {"top right", 1, 0, -1, 1}, {"bottom left", 0, 1, 1, -1}, {"bottom right", 1, 1, -1, -1}};

TEST(Icons, EachSizeIsThere) {
  std::set<int> sizes;
  for (const EmbeddedFile& file : icon_files()) {
    auto png = config::find_embedded(icon_files(), file.key);
    ASSERT_TRUE(png) << file.key;
    Pixbuf icon = decode(*png);
    ASSERT_TRUE(icon) << file.key << " is not a PNG";
    EXPECT_EQ(gdk_pixbuf_get_width(icon.get()), gdk_pixbuf_get_height(icon.get())) << file.key;
    sizes.insert(gdk_pixbuf_get_width(icon.get()));
  }
  EXPECT_EQ(sizes, (std::set<int>{32, 128, 256}));
}

// Transparent in each corner, opaque in the middle and in the middle of each edge (the square
// reaches the edges), and from the corner inwards, along the edges and the diagonal, ever more
// opaque through partly transparent pixels: an edge drawn smooth, not cut.
TEST(Icons, TransparentInTheCornersOpaqueInsideWithASmoothEdge) {
  ASSERT_FALSE(icon_files().empty());
  for (const EmbeddedFile& file : icon_files()) {
    SCOPED_TRACE(std::string(file.key));
    Pixbuf icon = decode(*config::find_embedded(icon_files(), file.key));
    ASSERT_TRUE(icon);
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(icon.get()));
    ASSERT_EQ(gdk_pixbuf_get_n_channels(icon.get()), 4);
    const Pixels px(icon.get());
    const int last = px.size() - 1, middle = px.size() / 2;
    EXPECT_EQ(px.alpha(middle, middle), 255);
    for (auto [x, y] : {std::pair{middle, 0}, {middle, last}, {0, middle}, {last, middle}})
      EXPECT_EQ(px.alpha(x, y), 255) << "edge pixel " << x << ", " << y;
    for (const Corner& c : kCorners) {
      SCOPED_TRACE(c.name);
      const int x0 = c.x * last, y0 = c.y * last;
      EXPECT_EQ(px.alpha(x0, y0), 0);
      bool partial = false;
      for (auto [sx, sy] : {std::pair{c.dx, 0}, {0, c.dy}, {c.dx, c.dy}}) {
        int before = 0;
        for (int i = 0; i <= middle; ++i) {
          const int a = px.alpha(x0 + i * sx, y0 + i * sy);
          EXPECT_GE(a, before) << "at " << x0 + i * sx << ", " << y0 + i * sy;
          partial = partial || (a > 0 && a < 255);
          before = a;
        }
        EXPECT_EQ(before, 255);
      }
      EXPECT_TRUE(partial) << "no partly transparent pixel: the edge is cut, not smooth";
    }
  }
}

// A partly transparent pixel at the edge has the square's colour, that of the nearest opaque pixel
// of its row inwards, not the black outside it, which would show as a dark rim on a light bar and
// darken the edge of every smaller size scaled from the icon.
TEST(Icons, TheEdgeHasTheSquaresColour) {
  constexpr int kLeeway = 16;
  for (const EmbeddedFile& file : icon_files()) {
    SCOPED_TRACE(std::string(file.key));
    Pixbuf icon = decode(*config::find_embedded(icon_files(), file.key));
    ASSERT_TRUE(icon);
    const Pixels px(icon.get());
    for (int y = 0; y < px.size(); ++y) {
      for (int x = 0; x < px.size(); ++x) {
        const int a = px.alpha(x, y);
        if (a == 0 || a == 255) continue;
        const int step = x < px.size() / 2 ? 1 : -1;
        int k = x;
        while (k >= 0 && k < px.size() && px.alpha(k, y) != 255) k += step;
        ASSERT_TRUE(k >= 0 && k < px.size()) << "no opaque pixel in row " << y;
        for (int channel = 0; channel < 3; ++channel)
          EXPECT_LE(std::abs(px.at(x, y)[channel] - px.at(k, y)[channel]), kLeeway)
              << "pixel " << x << ", " << y << " (alpha " << a << "), channel " << channel;
      }
    }
  }
}

}  // namespace
}  // namespace vellomar
