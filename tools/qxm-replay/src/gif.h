// A replay as an animated GIF (giflib): one picture a frame, looping. GIF
// holds at most 256 colours a frame, so every frame uses one fixed palette (a
// 6 x 6 x 6 colour cube and 40 greys: the pictures are white with a few
// strong colours, grey lines and faint blends) and each pixel takes its
// nearest entry. Delays are in hundredths of a second, from the frames' own
// times, rounded so that they add up to the recording's length.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace qxm_replay {

class GifWriter {
 public:
  GifWriter() = default;
  GifWriter(const GifWriter&) = delete;
  GifWriter& operator=(const GifWriter&) = delete;
  ~GifWriter();

  // Starts the file on `out`. False with `error` when giflib refuses.
  bool Open(std::ostream& out, int width, int height, std::string& error);
  // One frame of 0x00RRGGBB pixels, row by row, shown from `time` seconds on.
  bool Add(const std::vector<uint32_t>& pixels, double time, std::string& error);
  // Writes the last frame (held as long as the one before it) and ends the file.
  bool Close(std::string& error);

 private:
  bool Put(const std::vector<uint8_t>& indices, int delay, std::string& error);

  void* gif_ = nullptr;  // GifFileType
  std::ostream* out_ = nullptr;
  int width_ = 0, height_ = 0;
  std::vector<uint8_t> pending_;  // the last frame, written once its delay is known
  double pendingTime_ = 0.0;
  int lastDelay_ = 3;
  bool hasPending_ = false;
};

// The palette index of a 0x00RRGGBB colour.
uint8_t GifPaletteIndex(uint32_t rgb);

}  // namespace qxm_replay
