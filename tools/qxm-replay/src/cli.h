// qxm-replay's commands; main() only hands over its arguments, so the tests
// drive the same code in-process.
//
//   qxm-replay RECORDING [--raw] [--out DIR] [--every N] [--truth FILE] [--world] [--gif FILE]
//              [--library PATH]
//   qxm-replay --generate MOTION OUT [--raw] [--truth FILE] [--frames N] [--body-noise M]
//              [--hand-noise M] [--seed N] [--nan-every N] [--drop-hands P]
//
// --raw replays through AddFrameRaw instead of AddFrame; with --generate it
// keeps each frame's raw form in the recording too.
//   qxm-replay --import-mediapipe IN OUT [--depth M]
//   qxm-replay --import-bvh IN.bvh OUT [--step N] [--depth M] [--scale M]
//
// --truth FILE (positions, as the BVH importer writes beside its recording)
// reports position error, lag, jitter and frames to settle; --world adds
// every joint's world position to poses.jsonl; --gif writes every frame's
// picture into an animated GIF.
//   qxm-replay --quality [--frames N] [--library PATH]
//
// Exit status: 0 done, 1 failed (bad input, library, files), 2 usage.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace qxm_replay {

int RunCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace qxm_replay
