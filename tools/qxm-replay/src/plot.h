// A line plot of one coordinate over time (PNG through cairo, 1000 x 420
// pixels): several series over the same frames, a grid every second and
// every 10 cm, a legend. For comparing a solved joint with its truth.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace qxm_replay {

struct PlotSeries {
  std::string name;
  double r, g, b;              // colour
  std::vector<double> values;  // metres, one per time
};

// Writes the plot as PNG to `out`. Non-finite values leave a gap. False
// with `error` when cairo or the stream fails, or when nothing is to plot.
bool DrawTimePlot(std::ostream& out, const std::string& title, const std::vector<double>& seconds,
                  const std::vector<PlotSeries>& series, std::string& error);

}  // namespace qxm_replay
