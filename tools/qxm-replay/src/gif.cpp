/*
 * Writes an animated GIF through giflib onto a std::ostream. Open writes the screen descriptor
 * with one fixed 256-colour palette and the loop extension. Add maps a frame's pixels to palette
 * indices but holds them until the next frame's time gives their delay. Close writes the held
 * frame, ends the file and checks the stream. Calls must go Open, Add any number of times, then
 * Close. gif_ is the giflib handle all three share, and the destructor closes it if Close never
 * ran.
 */
#include "gif.h"

#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qxm_replay {
namespace {

constexpr int kCube = 6;
constexpr int kGreys = 40;
// 216 cube entries first, then 40 greys.
constexpr int kPaletteSize = kCube * kCube * kCube + kGreys;
static_assert(kPaletteSize == 256);

// giflib counts a short return as a failed write, so a failed stream returns 0.
int OutputToStream(GifFileType* gif, const GifByteType* data, int length) {
  std::ostream& out = *static_cast<std::ostream*>(gif->UserData);
  out.write(reinterpret_cast<const char*>(data), length);
  return out ? length : 0;
}

std::string GifError(int code) {
  const char* text = GifErrorString(code);
  return std::string("GIF: ") + (text != nullptr ? text : "unknown error");
}

int Centiseconds(double seconds) { return static_cast<int>(std::lround(seconds * 100.0)); }

}  // namespace

uint8_t GifPaletteIndex(uint32_t rgb) {
  const int r = static_cast<int>((rgb >> 16) & 255), g = static_cast<int>((rgb >> 8) & 255),
            b = static_cast<int>(rgb & 255);
  // Colours within 12 levels of grey take the 40-step grey ramp. Adding 3 x 127 rounds to the
  // nearest step: white gives 216 + 39 = 255, and 128,128,128 gives step 20.
  if (std::max({r, g, b}) - std::min({r, g, b}) < 12) {
    return static_cast<uint8_t>(kCube * kCube * kCube + ((r + g + b) * (kGreys - 1) + 3 * 127) / (3 * 255));
  }
  // Rounds each channel to one of 6 levels. For example, (217, 51, 51) gives levels 4, 1, 1, so
  // the index is (4 x 6 + 1) x 6 + 1 = 151, and that entry holds (204, 51, 51).
  const auto level = [](int c) { return (c * (kCube - 1) + 127) / 255; };
  return static_cast<uint8_t>((level(r) * kCube + level(g)) * kCube + level(b));
}

GifWriter::~GifWriter() {
  if (gif_ != nullptr) EGifCloseFile(static_cast<GifFileType*>(gif_), nullptr);
}

bool GifWriter::Open(std::ostream& out, int width, int height, std::string& error) {
  int code = 0;
  GifFileType* gif = EGifOpen(&out, OutputToStream, &code);
  if (gif == nullptr) {
    error = GifError(code);
    return false;
  }
  gif_ = gif;
  out_ = &out;
  width_ = width;
  height_ = height;
  GifColorType colours[kPaletteSize];
  for (int i = 0; i < kCube * kCube * kCube; ++i) {
    // Uses the same (r x 6 + g) x 6 + b order as GifPaletteIndex. 51 = 255 / 5 spreads the 6
    // levels over 0..255.
    colours[i].Red = static_cast<GifByteType>(i / (kCube * kCube) * 51);
    colours[i].Green = static_cast<GifByteType>(i / kCube % kCube * 51);
    colours[i].Blue = static_cast<GifByteType>(i % kCube * 51);
  }
  for (int i = 0; i < kGreys; ++i) {
    const auto v = static_cast<GifByteType>(i * 255 / (kGreys - 1));
    colours[kCube * kCube * kCube + i] = {v, v, v};
  }
  ColorMapObject* map = GifMakeMapObject(kPaletteSize, colours);
  if (map == nullptr) {
    error = "GIF: no memory for the palette";
    return false;
  }
  // GIF89 is needed for the loop and delay extensions.
  EGifSetGifVersion(gif, true);
  const int put = EGifPutScreenDesc(gif, width, height, 8, 0, map);
  GifFreeMapObject(map);
  // Loop forever (the NETSCAPE2.0 application extension, count 0).
  static const GifByteType kLoop[] = {1, 0, 0};
  // gif_ is already set, so the destructor closes the handle when a later step fails.
  if (put == GIF_ERROR || EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
      EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_ERROR ||
      EGifPutExtensionBlock(gif, sizeof kLoop, kLoop) == GIF_ERROR || EGifPutExtensionTrailer(gif) == GIF_ERROR) {
    error = GifError(gif->Error);
    return false;
  }
  return true;
}

bool GifWriter::Put(const std::vector<uint8_t>& indices, int delay, std::string& error) {
  auto* gif = static_cast<GifFileType*>(gif_);
  GraphicsControlBlock control{};
  control.DisposalMode = DISPOSAL_UNSPECIFIED;
  control.DelayTime = delay;
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  GifByteType extension[4];
  // A graphics control extension before each image carries its delay.
  const size_t length = EGifGCBToExtension(&control, extension);
  if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) == GIF_ERROR ||
      EGifPutImageDesc(gif, 0, 0, width_, height_, false, nullptr) == GIF_ERROR) {
    error = GifError(gif->Error);
    return false;
  }
  for (int y = 0; y < height_; ++y) {
    // `indices` must hold width x height entries; Add checks this. The const_cast exists because
    // EGifPutLine takes a non-const row.
    auto* row = const_cast<GifByteType*>(&indices[static_cast<size_t>(y * width_)]);
    if (EGifPutLine(gif, row, width_) == GIF_ERROR) {
      error = GifError(gif->Error);
      return false;
    }
  }
  return true;
}

bool GifWriter::Add(const std::vector<uint32_t>& pixels, double time, std::string& error) {
  if (pixels.size() != static_cast<size_t>(width_) * static_cast<size_t>(height_)) {
    error = "GIF: a frame of the wrong size";
    return false;
  }
  if (hasPending_) {
    // Rounded on the time line, so the delays add up without drift; some
    // viewers show delays under 2 as 10, so 2 is the least.
    lastDelay_ = std::max(2, Centiseconds(time) - Centiseconds(pendingTime_));
    if (!Put(pending_, lastDelay_, error)) return false;
  }
  pending_.resize(pixels.size());
  // The first frame is only stored. Each later call writes the frame before it.
  std::transform(pixels.begin(), pixels.end(), pending_.begin(), GifPaletteIndex);
  pendingTime_ = time;
  hasPending_ = true;
  return true;
}

bool GifWriter::Close(std::string& error) {
  // The last frame reuses the previous delay, which is 3 when only one frame was added.
  if (hasPending_ && !Put(pending_, lastDelay_, error)) return false;
  hasPending_ = false;
  int code = 0;
  auto* gif = static_cast<GifFileType*>(gif_);
  // Cleared before closing so the destructor cannot close the handle a second time.
  gif_ = nullptr;
  if (EGifCloseFile(gif, &code) == GIF_ERROR) {
    error = GifError(code);
    return false;
  }
  // Stream failures during the final bytes show up here.
  if (!*out_) {
    error = "GIF: write failed";
    return false;
  }
  return true;
}

}  // namespace qxm_replay
