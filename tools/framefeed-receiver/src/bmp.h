// Frames as 24-bit BMP files, which any image viewer opens.
#pragma once

#include <cstdint>
#include <string>

// Writes the frame's pixels (`rows` holds `height` rows of `rowPitch` bytes;
// pixel kind 0 is 8-bit RGBA, any other kind 16-bit float RGBA). False when
// the rows are too short for the width or the file cannot be written.
bool WriteFrameBmp(const std::string& path, const std::uint8_t* rows, std::uint32_t width,
                   std::uint32_t height, std::uint32_t rowPitch, std::uint8_t pixelKind);
