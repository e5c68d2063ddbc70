// The low-latency motion mode's point filter: in place of the fixed
// smoothing of both frame solves, an adaptive low-pass per body point whose
// cut-off rises with the point's speed (still points are held steady, fast
// ones followed at once), then a short constant-velocity lead that makes up
// for what lag the low-pass leaves. The torso and head points are filtered
// as their common centre plus each point's offset from it: the centre,
// averaged over eleven points, carries little of a detector's noise and can
// follow the body closely, while the offsets (the torso's turn and lean)
// take heavier smoothing. A point's confidence lowers its cut-off (less
// trust, more smoothing) but never to a standstill. Fixed-size state, single
// precision, nothing allocates.
#pragma once

#include "qxm/body/records.h"

namespace qxm::body {

struct LowLatencyPoint {
  Vector3f estimate{};  // low-passed position
  Vector3f speed{};     // low-passed velocity, units per second
  Vector3f output{};    // the led estimate, low-passed once more
};

struct LowLatencyFilter {
  // Elbows and wrists: their positions; the other points: their offsets
  // from the torso centre.
  LowLatencyPoint points[kBodyPoints];
  LowLatencyPoint torsoCentre;  // the mean of the torso and head points
  bool started = false;         // false until the first frame after a reset
};

// Back to the state before any frame: the next frame passes through.
void ResetLowLatency(LowLatencyFilter& f);

// `in` filtered into `out` (may be the same record). `weights` holds a
// confidence per body point in 0..1 (null: every point fully trusted).
void FilterLowLatency(LowLatencyFilter& f, const BodyPoints& in, BodyPoints& out, const float* weights);

}  // namespace qxm::body
