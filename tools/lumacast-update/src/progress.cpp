/*
 * Draws the updater's progress. Progress::Show formats the counts, then either redraws one
 * terminal line with a 30-cell bar or prints a plain line. Waiting::Describe supplies the detail
 * text for the download phase and adds how long no bytes have arrived.
 */
#include "progress.h"

#include <cstdio>

namespace lumacast::update {

// Starting the clock at construction means the first plain line waits a second unless it is the
// last.
Progress::Progress(bool terminal) : terminal_(terminal), lastPlain_(std::chrono::steady_clock::now()) {}

void Progress::Show(const char* label, uint64_t done, uint64_t total, const char* unit, std::string_view detail,
                    bool last) {
  const auto now = std::chrono::steady_clock::now();
  if (!terminal_ && !last && now - lastPlain_ < std::chrono::seconds(1)) return;
  lastPlain_ = now;
  char numbers[96];
  if (unit[0] == 'M' && total >= 1048576) {
    std::snprintf(numbers, sizeof numbers, "%.1f of %.1f MiB", static_cast<double>(done) / 1048576.0,
                  static_cast<double>(total) / 1048576.0);
  } else {
    std::snprintf(numbers, sizeof numbers, "%llu of %llu %s", static_cast<unsigned long long>(done),
                  static_cast<unsigned long long>(total), unit[0] == 'M' ? "bytes" : unit);
  }
  const std::string tail = last || detail.empty() ? std::string() : "  " + std::string(detail);
  if (!terminal_) {
    std::printf("%s: %s%s\n", label, numbers, tail.c_str());
  } else {
    constexpr int kWidth = 30;
    // The fill is truncated: 5 of 20 MiB fills 7 of 30 cells, and a zero total shows a full bar.
    const int filled =
        total == 0 ? kWidth : static_cast<int>(static_cast<double>(done) * kWidth / static_cast<double>(total));
    char bar[kWidth + 1];
    for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kWidth] = '\0';
    // Clears what a longer line before left on the right.
    std::printf("\r%-9s [%s] %-24s%s\033[K%s", label, bar, numbers, tail.c_str(), last ? "\n" : "");
  }
  std::fflush(stdout);
}

std::string Waiting::Describe(const std::string& file, uint64_t done) {
  const auto now = std::chrono::steady_clock::now();
  if (done != lastDone_) {
    lastDone_ = done;
    lastChange_ = now;
  }
  // Measured from the last call whose byte count changed; this is updated even while no file is
  // named.
  const auto quiet = std::chrono::duration_cast<std::chrono::seconds>(now - lastChange_).count();
  if (file.empty()) return {};
  if (quiet < 3) return file;
  return file + " (nothing received for " + std::to_string(quiet) + " s)";
}

}  // namespace lumacast::update
