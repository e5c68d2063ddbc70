/*
 * Renders a time plot into a cairo RGB image surface and streams it as PNG to the caller's
 * std::ostream. DrawTimePlot first finds the finite value range of all series and rounds it
 * outward to 0.1 m steps. It then maps seconds to x and metres to y inside fixed margins. It
 * paints the background, grid, labels and title, then each series as a polyline with its legend
 * entry. WritePlotPng forwards the encoded bytes.
 */
#include "plot.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

namespace qxm_replay {
namespace {

constexpr int kWidth = 1000;
constexpr int kHeight = 420;
constexpr double kLeft = 60.0, kRight = 20.0, kTop = 36.0, kBottom = 40.0;

// Cairo calls this with successive chunks of the encoded PNG. The closure is the stream passed by
// DrawTimePlot, and a failed stream is reported as CAIRO_STATUS_WRITE_ERROR so cairo stops
// encoding.
cairo_status_t WritePlotPng(void* closure, const unsigned char* data, unsigned int length) {
  std::ostream& out = *static_cast<std::ostream*>(closure);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(length));
  return out ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

void Text(cairo_t* cr, double x, double y, const char* text) {
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, text);
}

}  // namespace

bool DrawTimePlot(std::ostream& out, const std::string& title, const std::vector<double>& seconds,
                  const std::vector<PlotSeries>& series, std::string& error) {
  double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
  for (const PlotSeries& s : series) {
    for (size_t k = 0; k < seconds.size() && k < s.values.size(); ++k) {
      if (!std::isfinite(s.values[k])) continue;
      lo = std::min(lo, s.values[k]);
      hi = std::max(hi, s.values[k]);
    }
  }
  // lo <= hi fails when no finite value was seen, because lo stays +inf and hi stays -inf. The
  // time span must be positive because X divides by t1 - t0.
  if (seconds.size() < 2 || !(lo <= hi) || !std::isfinite(seconds.front()) || !std::isfinite(seconds.back()) ||
      !(seconds.back() > seconds.front())) {
    error = "nothing to plot";
    return false;
  }
  // Whole 10 cm steps around the values.
  lo = std::floor(lo * 10.0) / 10.0;
  // Values 0.23..0.57 give lo 0.2 and hi 0.6. A flat series at 0.5 gives lo 0.5 and hi 0.6, so Y
  // never divides by zero.
  hi = std::max(std::ceil(hi * 10.0) / 10.0, lo + 0.1);
  const double t0 = seconds.front(), t1 = seconds.back();
  // The plot area is 920 x 344 pixels. With t0 0 and t1 10, X(5) is 60 + 460 = 520, and Y(hi) is
  // the top edge kTop.
  const double plotW = kWidth - kLeft - kRight, plotH = kHeight - kTop - kBottom;
  const auto X = [&](double t) { return kLeft + (t - t0) / (t1 - t0) * plotW; };
  const auto Y = [&](double v) { return kTop + (hi - v) / (hi - lo) * plotH; };

  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight), cairo_surface_destroy);
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> context(cairo_create(surface.get()), cairo_destroy);
  cairo_t* cr = context.get();
  cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
  cairo_paint(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 12.0);

  char label[32];
  cairo_set_line_width(cr, 1.0);
  // One line per whole second from ceil(t0); the 1e-9 tolerance keeps the line at t1 when
  // accumulated rounding nudges t just past it.
  for (double t = std::ceil(t0); t <= t1 + 1e-9; t += 1.0) {
    cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
    cairo_move_to(cr, X(t), kTop);
    cairo_line_to(cr, X(t), kTop + plotH);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    std::snprintf(label, sizeof label, "%.0f s", t);
    Text(cr, X(t) - 10.0, kTop + plotH + 16.0, label);
  }
  // lround absorbs hi - lo landing just off a whole number of tenths: 0.2..0.6 gives 4 steps and 5
  // lines.
  const int steps = static_cast<int>(std::lround((hi - lo) * 10.0));
  for (int i = 0; i <= steps; ++i) {
    const double v = lo + 0.1 * i;
    cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
    cairo_move_to(cr, kLeft, Y(v));
    cairo_line_to(cr, kLeft + plotW, Y(v));
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    std::snprintf(label, sizeof label, "%.1f m", v);
    Text(cr, 8.0, Y(v) + 4.0, label);
  }
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  cairo_set_font_size(cr, 14.0);
  Text(cr, kLeft, 22.0, title.c_str());

  cairo_set_font_size(cr, 12.0);
  // Entries sit 150 pixels apart and the last one ends near the plot's right edge, so many series
  // push the first entry left past kLeft.
  double legendX = kLeft + plotW - 150.0 * static_cast<double>(series.size());
  for (const PlotSeries& s : series) {
    cairo_set_source_rgb(cr, s.r, s.g, s.b);
    cairo_set_line_width(cr, 2.0);
    bool drawing = false;
    for (size_t k = 0; k < seconds.size() && k < s.values.size(); ++k) {
      // A non-finite value ends the current subpath, so the next finite value starts a fresh
      // segment with move_to and leaves a gap.
      if (!std::isfinite(s.values[k])) {
        drawing = false;
        continue;
      }
      if (drawing) {
        cairo_line_to(cr, X(seconds[k]), Y(s.values[k]));
      } else {
        cairo_move_to(cr, X(seconds[k]), Y(s.values[k]));
      }
      drawing = true;
    }
    cairo_stroke(cr);
    cairo_move_to(cr, legendX, 18.0);
    cairo_line_to(cr, legendX + 24.0, 18.0);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    Text(cr, legendX + 30.0, 22.0, s.name.c_str());
    legendX += 150.0;
  }
  // Flushing makes all drawing reach the surface before encoding. The stream is checked again
  // afterwards because the callback only reports each single write.
  cairo_surface_flush(surface.get());
  if (cairo_surface_write_to_png_stream(surface.get(), WritePlotPng, &out) != CAIRO_STATUS_SUCCESS || !out) {
    error = "cannot write the plot";
    return false;
  }
  return true;
}

}  // namespace qxm_replay
