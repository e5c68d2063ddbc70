/*
 * Renders one replayed frame as an 800 x 800 cairo picture of four panels, then hands it out
 * either as PNG bytes on a stream (DrawFrame) or as row-major pixels (RenderFrame). ViewOf fixes
 * the body panels' centre once per recording. For every frame, Paint builds a fresh surface: in
 * each panel, clipped to itself, it draws the faint input landmarks first and the solved pose over
 * them. Projection turns metres into panel pixels for both bones and joints. ReleaseDrawing drops
 * the font caches once drawing is over.
 */
#include "draw.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace qxm_replay {
namespace {

struct Colour {
  double r, g, b;
};
constexpr Colour kSideA = {0.85, 0.20, 0.20};
constexpr Colour kSideB = {0.20, 0.40, 0.90};
constexpr Colour kMiddle = {0.35, 0.35, 0.35};
// Alpha for the input landmarks and for their legend row, so the solved pose drawn at full alpha
// stands out over them.
constexpr double kFaint = 0.35;
constexpr float kHandSpan = 0.26f;  // metres across a hand's half panel

bool Finite(const Vector3f& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Numbers follow the body points as mediapipe.h lists them: 0–2, 10 and 13 are side A's shoulder,
// arm, hip and collar; 3–5, 11 and 14 are side B's; the rest are grey.
Colour BodyColour(int i) {
  switch (i) {
    case 0: case 1: case 2: case 10: case 13: return kSideA;
    case 3: case 4: case 5: case 11: case 14: return kSideB;
    default: return kMiddle;
  }
}

// Maps a point to panel pixels: front view uses x, side view z (the camera
// is on the left, so nearer points are further left); y up.
struct Projection {
  double left, top, width, height;  // the panel
  Vector3f centre;
  float span;  // metres across the panel's width
  bool side;

  // False for a non-finite point, so callers skip it. For example, width 400 and span 1.6 give 250
  // px per metre, so a point 0.2 m right of centre lands 50 px right of the panel's middle. v
  // subtracts because pixel rows grow downward.
  bool Map(const Vector3f& p, double& u, double& v) const {
    if (!Finite(p)) return false;
    const double scale = width / static_cast<double>(span);
    const float across = side ? p.z - centre.z : p.x - centre.x;
    u = left + width * 0.5 + static_cast<double>(across) * scale;
    v = top + height * 0.5 - static_cast<double>(p.y - centre.y) * scale;
    return true;
  }
};

void Bone(cairo_t* cr, const Projection& pr, const Vector3f& a, const Vector3f& b, Colour c, double alpha,
          double width) {
  double u0, v0, u1, v1;
  // If either end is missing, no bone is drawn, so a NaN landmark leaves no stray line to a
  // corner.
  if (!pr.Map(a, u0, v0) || !pr.Map(b, u1, v1)) return;
  cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
  cairo_set_line_width(cr, width);
  cairo_move_to(cr, u0, v0);
  cairo_line_to(cr, u1, v1);
  cairo_stroke(cr);
}

void Joint(cairo_t* cr, const Projection& pr, const Vector3f& p, Colour c, double alpha, double radius) {
  double u, v;
  if (!pr.Map(p, u, v)) return;
  cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
  cairo_arc(cr, u, v, radius, 0.0, 2.0 * 3.14159265358979);
  cairo_fill(cr);
}

void Label(cairo_t* cr, double x, double y, const std::string& text) {
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, text.c_str());
}

// A negative parent marks the root, which gets no bone. Joints are drawn after all bones so the
// dots sit on top, with a radius 1.5 px wider than the line.
void DrawBody(cairo_t* cr, const Projection& pr, const Vector3f* points, double alpha, double width) {
  for (int i = 0; i < kBodyPoints; ++i) {
    const int p = kBodyParentTable[i];
    if (p >= 0) Bone(cr, pr, points[p], points[i], BodyColour(i), alpha, width);
  }
  for (int i = 0; i < kBodyPoints; ++i) Joint(cr, pr, points[i], BodyColour(i), alpha, width + 1.5);
}

// A hand around its own wrist.
void DrawHand(cairo_t* cr, const Projection& pr, const Vector3f* points, Colour c, double alpha, double width) {
  Vector3f rel[kHandJoints];
  // Moves every joint so the wrist (joint 0) lands on the projection centre. Only the hand's shape
  // around its wrist shows, whatever its place in the room.
  for (int j = 0; j < kHandJoints; ++j) rel[j] = points[j] - points[0] + pr.centre;
  // Starts at 1 because the wrist has no parent.
  for (int j = 1; j < kHandJoints; ++j) Bone(cr, pr, rel[HandParent(j)], rel[j], c, alpha, width);
  for (int j = 0; j < kHandJoints; ++j) Joint(cr, pr, rel[j], c, alpha, width + 1.0);
}

// Everything drawn until the matching cairo_restore stays inside the panel:
// a hand seen from the side must not spill into its neighbour.
void ClipTo(cairo_t* cr, const Projection& pr) {
  // Paired with a cairo_restore in Paint after each panel; without it the clip would stay and
  // shrink every later panel.
  cairo_save(cr);
  cairo_rectangle(cr, pr.left, pr.top, pr.width, pr.height);
  cairo_clip(cr);
}

void Legend(cairo_t* cr, double x, double y) {
  const struct {
    Colour colour;
    double alpha;
    const char* text;
  } kRows[] = {{kSideA, 1.0, "side A (solved)"}, {kSideB, 1.0, "side B (solved)"}, {kMiddle, kFaint, "input landmarks"}};
  for (const auto& row : kRows) {
    cairo_set_source_rgba(cr, row.colour.r, row.colour.g, row.colour.b, row.alpha);
    cairo_set_line_width(cr, 3.0);
    cairo_move_to(cr, x, y - 4.0);
    cairo_line_to(cr, x + 18.0, y - 4.0);
    cairo_stroke(cr);
    Label(cr, x + 24.0, y, row.text);
    y += 16.0;
  }
}

// `closure` is the stream DrawFrame passes in. A failed write returns an error status, so cairo
// stops and reports it.
cairo_status_t WritePng(void* closure, const unsigned char* data, unsigned int length) {
  std::ostream& out = *static_cast<std::ostream*>(closure);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(length));
  return out ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

}  // namespace

View ViewOf(const Recording& recording) {
  View view;
  // Prefers the recording's standard body; otherwise uses the first frame; with neither, body
  // stays null.
  const BodyPoints* body = recording.hasStandard ? &recording.standardBody
                                                 : (recording.frames.empty() ? nullptr : &recording.frames[0].body);
  // Point 8 is the chest in the MediaPipe mapping. The view centres 5 cm below it, and the same
  // centre serves every frame.
  if (body && Finite((*body)[8])) {
    view.centre = (*body)[8];
    view.centre.y -= 0.05f;
  } else {
    // Fallback when there is no body or the chest is not finite.
    view.centre = Vector3f(0.0f, 0.2f, 2.0f);
  }
  return view;
}

namespace {

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

Surface Paint(const View& view, const RecordedFrame& input, const WorldPose& solved, size_t frameNumber) {
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, kPictureWidth, kPictureHeight),
                  cairo_surface_destroy);
  // The context is destroyed when Paint returns, but the surface lives on in the returned pointer.
  const std::unique_ptr<cairo_t, decltype(&cairo_destroy)> context(cairo_create(surface.get()), cairo_destroy);
  cairo_t* cr = context.get();
  cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
  cairo_paint(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_font_size(cr, 13.0);

  const double s = kPanelSize;
  for (int panel = 0; panel < 2; ++panel) {
    // The top row holds two body panels: front at x 0 and side at x 400.
    const Projection pr{panel * s, 0.0, s, s, view.centre, view.span, panel == 1};
    ClipTo(cr, pr);
    // Input first, solved second, so the solved bones cover the faint landmarks.
    DrawBody(cr, pr, input.body.p, kFaint, 2.0);
    DrawBody(cr, pr, solved.bodyPosition, 1.0, 3.0);
    cairo_restore(cr);
  }
  const Colour handColour[2] = {kSideA, kSideB};
  for (int panel = 0; panel < 2; ++panel) {
    for (int h = 0; h < 2; ++h) {
      // The bottom row splits each 400 px panel into two 200 px halves, hand 0 left and hand 1
      // right. For example, panel 1 with h 1 starts at 400 + 200 = 600. The centre is the origin
      // because DrawHand has already moved each wrist there.
      const Projection pr{panel * s + h * s * 0.5, s, s * 0.5, s, Vector3f(0.0f, 0.0f, 0.0f), kHandSpan, panel == 1};
      ClipTo(cr, pr);
      const qxm_motion::HandRecord& in = input.hands[static_cast<size_t>(h)];
      // The input hand is drawn only when present. The solved hand is always drawn.
      if (in.present) DrawHand(cr, pr, in.points.p, handColour[h], kFaint, 1.5);
      DrawHand(cr, pr, solved.handPosition[h], handColour[h], 1.0, 2.0);
      cairo_restore(cr);
    }
  }
  // The dividing cross between the four quadrants is drawn after all restores, so no clip cuts it.
  cairo_set_source_rgb(cr, 0.8, 0.8, 0.8);
  cairo_set_line_width(cr, 1.0);
  cairo_move_to(cr, s, 0.0);
  cairo_line_to(cr, s, 2.0 * s);
  cairo_move_to(cr, 0.0, s);
  cairo_line_to(cr, 2.0 * s, s);
  cairo_stroke(cr);
  char time[32];
  std::snprintf(time, sizeof time, "%.2f s", input.time);
  Label(cr, 8.0, 18.0, "body, front   frame " + std::to_string(frameNumber) + "   t = " + time);
  // Placed at the bottom of the front body panel. The rows land at y 348, 364 and 380.
  Legend(cr, 8.0, s - 52.0);
  Label(cr, s + 8.0, 18.0, "body, side (camera left)");
  Label(cr, 8.0, s + 18.0, "hands A | B, front");
  Label(cr, s + 8.0, s + 18.0, "hands A | B, side");
  // Flushes pending drawing before the pixels are read or written out.
  cairo_surface_flush(surface.get());
  return surface;
}

}  // namespace

bool RenderFrame(const View& view, const RecordedFrame& input, const WorldPose& solved, size_t frameNumber,
                 std::vector<uint32_t>& pixels, std::string& error) {
  const Surface surface = Paint(view, input, solved, frameNumber);
  // Checks the status of the surface Paint returned before its data is read.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    error = cairo_status_to_string(cairo_surface_status(surface.get()));
    return false;
  }
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  pixels.resize(static_cast<size_t>(kPictureWidth) * kPictureHeight);
  // Copies row by row because the stride can be wider than 4 x width bytes.
  for (int y = 0; y < kPictureHeight; ++y) {
    std::memcpy(&pixels[static_cast<size_t>(y) * kPictureWidth], data + static_cast<ptrdiff_t>(y) * stride,
                sizeof(uint32_t) * kPictureWidth);
  }
  // RGB24 leaves the top byte of each pixel unused, so it is cleared to give exactly 0x00RRGGBB.
  for (uint32_t& p : pixels) p &= 0xFFFFFFu;
  return true;
}

bool DrawFrame(std::ostream& out, const View& view, const RecordedFrame& input, const WorldPose& solved,
               size_t frameNumber, std::string& error) {
  const Surface surface = Paint(view, input, solved, frameNumber);
  const cairo_status_t status = cairo_surface_write_to_png_stream(surface.get(), WritePng, &out);
  if (status != CAIRO_STATUS_SUCCESS) {
    error = cairo_status_to_string(status);
    return false;
  }
  return true;
}

// Called only once nothing is drawing; it resets cairo's static data and finalises fontconfig.
void ReleaseDrawing() {
  cairo_debug_reset_static_data();
  FcFini();
}

}  // namespace qxm_replay
