// Pictures of a solved frame (PNG through cairo): four panels of 400 x 400
// pixels, the body from the front and from the side (camera on the left)
// above, both hands from the front and from the side below (each hand
// around its own wrist, hand A left, hand B right). Side A is drawn red,
// side B blue, the middle of the body grey; the input landmarks are drawn
// faintly behind the solved joints and bones. Each panel is clipped to
// itself; a legend and the frame's number and time go in the body panel.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "recording.h"
#include "replay.h"

namespace qxm_replay {

constexpr int kPanelSize = 400;
constexpr int kPictureWidth = 2 * kPanelSize;
constexpr int kPictureHeight = 2 * kPanelSize;

// Where the body panels look: the middle of the person and metres shown
// across a panel, fixed for a whole recording so pictures compare.
struct View {
  Vector3f centre;
  float span = 1.6f;
};
View ViewOf(const Recording& recording);

// Writes the picture as PNG to `out`. False with `error` when cairo or the
// stream fails.
bool DrawFrame(std::ostream& out, const View& view, const RecordedFrame& input, const WorldPose& solved,
               size_t frameNumber, std::string& error);

// The same picture as 0x00RRGGBB pixels, row by row (for the GIF).
bool RenderFrame(const View& view, const RecordedFrame& input, const WorldPose& solved, size_t frameNumber,
                 std::vector<uint32_t>& pixels, std::string& error);

// Drops the font caches the labels filled (cairo's and fontconfig's), so a
// finished run holds nothing; call once no picture is being drawn.
void ReleaseDrawing();

}  // namespace qxm_replay
