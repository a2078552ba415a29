// Which edge or corner of an undecorated window a point lies on.
#include <gtest/gtest.h>

#include <optional>

#include "resize_border.hpp"

using platform::gtk::resize_cursor_name;
using platform::gtk::resize_edge_at;

namespace {

struct Case {
  double x, y;
  std::optional<GdkWindowEdge> edge;
};

constexpr double W = 900, H = 600;

TEST(ResizeBorder, EdgesAndCornersOfAWindow) {
  const Case cases[] = {
      // The middle and just inside the band: nothing.
      {450, 300, std::nullopt},
      {5, 300, std::nullopt},
      {W - 6, 300, std::nullopt},
      {450, 5, std::nullopt},
      {450, H - 6, std::nullopt},
      // 1, 3 and 5 pixels in from each edge (the last pixel row or column is size - 1).
      {0, 300, GDK_WINDOW_EDGE_WEST},
      {2, 300, GDK_WINDOW_EDGE_WEST},
      {4, 300, GDK_WINDOW_EDGE_WEST},
      {W - 1, 300, GDK_WINDOW_EDGE_EAST},
      {W - 5, 300, GDK_WINDOW_EDGE_EAST},
      {450, 0, GDK_WINDOW_EDGE_NORTH},
      {450, 4, GDK_WINDOW_EDGE_NORTH},
      {450, H - 1, GDK_WINDOW_EDGE_SOUTH},
      {450, H - 5, GDK_WINDOW_EDGE_SOUTH},
      // Corners, in the corner itself and along either edge within the corner's reach.
      {0, 0, GDK_WINDOW_EDGE_NORTH_WEST},
      {14, 2, GDK_WINDOW_EDGE_NORTH_WEST},
      {2, 14, GDK_WINDOW_EDGE_NORTH_WEST},
      {15, 2, GDK_WINDOW_EDGE_NORTH},
      {2, 15, GDK_WINDOW_EDGE_WEST},
      {W - 1, 0, GDK_WINDOW_EDGE_NORTH_EAST},
      {W - 15, 3, GDK_WINDOW_EDGE_NORTH_EAST},
      {W - 16, 3, GDK_WINDOW_EDGE_NORTH},
      {0, H - 1, GDK_WINDOW_EDGE_SOUTH_WEST},
      {3, H - 15, GDK_WINDOW_EDGE_SOUTH_WEST},
      {W - 1, H - 1, GDK_WINDOW_EDGE_SOUTH_EAST},
      {W - 3, H - 3, GDK_WINDOW_EDGE_SOUTH_EAST},
      {W - 15, H - 2, GDK_WINDOW_EDGE_SOUTH_EAST},
      {W - 2, H - 15, GDK_WINDOW_EDGE_SOUTH_EAST},
      // Outside the window: nothing.
      {-1, 300, std::nullopt},
      {W, 300, std::nullopt},
      {450, H, std::nullopt},
      {-0.5, -0.5, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resize_edge_at(c.x, c.y, W, H), c.edge) << "at " << c.x << "," << c.y;
  }
}

TEST(ResizeBorder, ATinyWindowStillHasEveryEdge) {
  // Narrower than two corners: the corners take the whole band, the middle stays the content's.
  EXPECT_EQ(resize_edge_at(10, 0, 20, 20), GDK_WINDOW_EDGE_NORTH_WEST);
  EXPECT_EQ(resize_edge_at(19, 19, 20, 20), GDK_WINDOW_EDGE_SOUTH_EAST);
  EXPECT_EQ(resize_edge_at(10, 10, 20, 20), std::nullopt);
}

TEST(ResizeBorder, EveryEdgeHasItsOwnCursor) {
  const std::pair<GdkWindowEdge, const char*> names[] = {
      {GDK_WINDOW_EDGE_NORTH_WEST, "nw-resize"}, {GDK_WINDOW_EDGE_NORTH, "n-resize"},
      {GDK_WINDOW_EDGE_NORTH_EAST, "ne-resize"}, {GDK_WINDOW_EDGE_WEST, "w-resize"},
      {GDK_WINDOW_EDGE_EAST, "e-resize"},        {GDK_WINDOW_EDGE_SOUTH_WEST, "sw-resize"},
      {GDK_WINDOW_EDGE_SOUTH, "s-resize"},       {GDK_WINDOW_EDGE_SOUTH_EAST, "se-resize"},
  };
  for (const auto& [edge, name] : names) EXPECT_STREQ(resize_cursor_name(edge), name);
}

}  // namespace
