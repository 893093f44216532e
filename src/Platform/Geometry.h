#pragma once

namespace pelvaro {

// Plain planar geometry in doubles. Which way y grows is stated by each user.
struct Point {
  double x = 0;
  double y = 0;

  friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  double minX() const { return x; }
  double minY() const { return y; }

  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace pelvaro
