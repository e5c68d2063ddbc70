// framefeed-receiver's pieces: the command line, the receiving loop and the
// closing report. Output lines ("ready ...", "wanted", "frame ...", "fps ...",
// "received ...") are what scripts and tests wait for; keep them as they are.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "framefeed/frame_block.h"

namespace framefeed_receiver {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct Options {
  std::string name = "Framefeed";
  int index = 0;                  // above 99 counts as 99, as the sender does
  unsigned long long size = framefeed::kFrameHeaderSize + framefeed::kMaxFrameDataSize;
  unsigned long long frames = 0;  // stop after this many (0 = no limit)
  double seconds = 0;             // stop after this long (0 = no limit)
  double idle = 0;                // stop this long after the last frame (0 = never)
  std::string bmpDir;             // frames as BMP files here, when set
  unsigned bmpEvery = 1;
  std::string dumpDir;            // whole blocks (header and data) here, when set
  unsigned wantEvery = 1;         // 0 = never signal the want event by itself
  bool commands = false;          // "want" and "quit" from standard input
  bool verbose = false;           // one line per frame
};

// Reads argv[1..]; a usage error is explained on `errors` and gives nothing.
std::optional<Options> ParseOptions(int argc, char** argv, std::ostream& errors);

struct Totals {
  bool objectsMade = false;  // false: nothing ran (the reason is on standard error)
  unsigned long long frames = 0;
  unsigned long long drops = 0;  // gaps in the senders' user byte
  unsigned long long badHeaders = 0;
  double seconds = 0;  // from the first frame to the last
};

// Creates the mutex, the sent event and the shared block, announces them on
// standard output and receives until a stop condition holds. Objects that
// cannot be made (another receiver holds the name) are reported on standard
// error.
Totals Run(const Options& options);

// Prints the closing line of a run and gives the exit status.
int Report(const Totals& totals);

}  // namespace framefeed_receiver
