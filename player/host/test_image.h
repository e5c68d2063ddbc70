// Test textures the stand-in renders: a gradient that changes with the frame
// number and a frame counter stamped as 32 bit cells along the top rows, in
// any of the formats a plug-in may be handed. The CPU copy is what tests
// compare read-back rows with.
#pragma once

#include <windows.h>
#include <d3d11.h>

#include <cstdint>
#include <string>
#include <vector>

namespace player {

// Gradient: channels follow x and y, with counter cells along the top rows.
// Solid: one colour from the frame number. Quadrants: four solid quarters
// that show which way up and which way round a picture is presented.
enum class Pattern { Gradient, Solid, Quadrants };

// The quarters of the Quadrants pattern, named in the texture's row order
// (row 0 at the top), and the colour of each: red, green, blue, white.
enum class Quadrant { TopLeft, TopRight, BottomLeft, BottomRight };
void QuadrantColour(Quadrant quadrant, float rgba[4]);

struct TestImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  std::uint32_t bytesPerPixel = 0;
  std::vector<std::uint8_t> pixels;  // tightly packed rows, width * bytesPerPixel each
};

// Bytes per pixel of the 8-bit and 16-bit-float RGBA/BGRA formats; 0 for others.
std::uint32_t BytesPerPixel(DXGI_FORMAT format);

// Channel values in [0, 1] (r, g, b, a) of pixel (x, y) in frame `frame`.
void PatternColour(Pattern pattern, std::uint32_t width, std::uint32_t height, std::uint32_t x,
                   std::uint32_t y, std::uint32_t frame, float rgba[4]);

// Fills `image` (resized as needed); false when the format is not one we draw.
bool DrawTestImage(TestImage& image, std::uint32_t width, std::uint32_t height, DXGI_FORMAT format,
                   Pattern pattern, std::uint32_t frame);

std::uint16_t FloatToHalf(float value);
float HalfToFloat(std::uint16_t half);

// A render-target texture on `device` holding the image (default usage, as the
// player's render textures are). Null on failure.
ID3D11Texture2D* CreateTestTexture(ID3D11Device* device, const TestImage& image,
                                   UINT mipLevels = 1);
// Replaces the top mip level's contents with the image (same size and format).
void UploadTestImage(ID3D11DeviceContext* context, ID3D11Texture2D* texture,
                     const TestImage& image);

// Cheap per-frame change for streaming: redraws only the frame counter cells
// (top rows) of a gradient image in memory and in the texture.
void StampFrameCounter(ID3D11DeviceContext* context, ID3D11Texture2D* texture, TestImage& image,
                       std::uint32_t frame);

bool ParsePattern(const std::string& name, Pattern* pattern);

}  // namespace player

namespace player {

// Renders a solid colour into the texture on the GPU (through a render-target
// view, as the player's camera writes its target). Typeless formats are
// viewed as UNORM or FLOAT. False when the view cannot be made.
bool ClearTexture(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Texture2D* texture,
                  const float rgba[4]);

}  // namespace player
