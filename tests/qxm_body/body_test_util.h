// Helpers of the frame pipeline's tests: trackers of their own (the
// library's global one stays untouched), the generated recording fed
// through them, and checks over whole output records.
#pragma once

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "body_fixtures.h"
#include "qxm/body/raw.h"
#include "raw_fixtures.h"
#include "qxm/body/standard.h"
#include "qxm/body/tracker.h"

namespace body_test {

using qxm::body::UhbTracker;

// The outputs of one frame.
struct FrameOutputs {
  BodyPose body;
  HandPose handA;
  HandPose handB;
};

// A fresh tracker calibrated with the fixture's standard pose and hand.
inline std::unique_ptr<UhbTracker> CalibratedTracker() {
  auto t = std::make_unique<UhbTracker>();
  const BodyPoints standard = StandardBody();
  const HandPoints hand = StandardHand();
  SetStandardSize(*t, &standard, &hand, nullptr, nullptr, nullptr);
  return t;
}

inline FrameOutputs Feed(UhbTracker& t, const BodyFrameInput& in) {
  FrameOutputs out;
  AddBodyFrame(t, &in.body, &in.handA, &in.handB, in.armFlags, &out.body, &out.handA, &out.handB);
  return out;
}

// The raw path's frames are made with the field of view a calibrated
// tracker keeps (the default).
constexpr float kRawFov = 60.0f;

inline FrameOutputs FeedRaw(UhbTracker& t, const RawFrameInput& in) {
  FrameOutputs out;
  AddRawFrame(t, &in.body, &in.handA, &in.handB, &in.weights, &out.body, &out.handA, &out.handB);
  return out;
}

// Frames first .. first + count - 1 of the recording.
inline std::vector<FrameOutputs> Record(UhbTracker& t, int first, int count, const MotionOptions& options = {}) {
  std::vector<FrameOutputs> out;
  for (int f = first; f < first + count; ++f) out.push_back(Feed(t, MotionFrame(f, options)));
  return out;
}

template <class Record>
bool SameBytes(const Record& a, const Record& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

inline bool SameOutputs(const FrameOutputs& a, const FrameOutputs& b) {
  return SameBytes(a.body, b.body) && SameBytes(a.handA, b.handA) && SameBytes(a.handB, b.handB);
}

// Every pose finite with a unit rotation.
template <class Pose>
bool FiniteUnitPoses(const Pose& pose, int n) {
  for (int i = 0; i < n; ++i) {
    const JointPose& j = pose[i];
    for (float c : {j.position.x, j.position.y, j.position.z}) {
      if (!std::isfinite(c)) return false;
    }
    if (!(std::fabs(Magnitude(j.rotation) - 1.0f) < 1e-4f)) return false;
  }
  return true;
}

inline bool FiniteUnit(const FrameOutputs& o) {
  return FiniteUnitPoses(o.body, kBodyPoints) && FiniteUnitPoses(o.handA, kHandJoints) &&
         FiniteUnitPoses(o.handB, kHandJoints);
}

}  // namespace body_test
