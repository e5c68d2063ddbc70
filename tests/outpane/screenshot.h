// Screenshots of the X display a Windows test runs on under Wine, taken by
// xwd and ImageMagick through screenshot.sh. The test program finds the
// script and the folder for the pictures in OUTPANE_SHOT_SCRIPT and
// OUTPANE_SHOT_DIR (Unix paths; CTest sets both).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace outpane_test {

struct Rgb {
  int r, g, b;
};

class Screenshot {
 public:
  // Takes one, kept as OUTPANE_SHOT_DIR/NAME.png; false with `error` set.
  bool Take(const std::string& name, std::string* error);
  int Width() const { return width_; }
  int Height() const { return height_; }
  // The pixel at screen coordinates (x, y); black outside the picture.
  Rgb At(int x, int y) const;

 private:
  bool Read(const std::string& path, std::string* error);

  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint8_t> rgb_;
};

// True when every channel is within `tolerance` of the expected colour.
bool Near(Rgb actual, Rgb expected, int tolerance = 12);
std::string ToString(Rgb c);

}  // namespace outpane_test
