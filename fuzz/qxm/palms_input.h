// How the palm fuzz target turns bytes into calls, shared with the test that
// pins the seeds' results.
//
// Input: byte 0 is the side, byte 1 picks how the rest becomes 63 floats:
//   bit 0 set: raw little-endian floats (NaN, infinities, huge, subnormals);
//   bit 0 clear: signed 16-bit fixed point in 1/4096 units, scaled by 1e5
//   with bit 1 or by 1e-30 with bit 2, so near-realistic hands stay common.
// Coordinates the input does not reach are 0, which gives duplicate points.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qxm/hands/palms.h"

namespace palms_input {

constexpr int kFloats = kHandJoints * 3;

// Beyond about 1e6 the solver's squared lengths and cross products of
// positions overflow float, so inf and NaN there are expected.
constexpr float kSaneMagnitude = 1e6f;

inline HandPoints HandFromBytes(const uint8_t* data, size_t size, uint8_t mode) {
  float v[kFloats] = {};
  if (mode & 1) {
    for (int i = 0; i < kFloats && size >= 4 * static_cast<size_t>(i + 1); ++i) {
      std::memcpy(&v[i], data + 4 * i, 4);
    }
  } else {
    const float scale = (mode & 2) ? 1e5f : (mode & 4) ? 1e-30f : 1.0f;
    for (int i = 0; i < kFloats && size >= 2 * static_cast<size_t>(i + 1); ++i) {
      const int16_t q = static_cast<int16_t>(data[2 * i] | data[2 * i + 1] << 8);
      v[i] = static_cast<float>(q) / 4096.0f * scale;
    }
  }
  HandPoints hand;
  for (int j = 0; j < kHandJoints; ++j) hand[j] = Vector3f(v[3 * j], v[3 * j + 1], v[3 * j + 2]);
  return hand;
}

// Every coordinate finite and within kSaneMagnitude.
inline bool Sane(const HandPoints& hand) {
  for (int j = 0; j < kHandJoints; ++j) {
    for (float c : {hand[j].x, hand[j].y, hand[j].z}) {
      if (!(std::fabs(c) <= kSaneMagnitude)) return false;
    }
  }
  return true;
}

inline bool Finite(const HandPose& pose) {
  for (int j = 0; j < kHandJoints; ++j) {
    const JointPose& p = pose[j];
    const float c[7] = {p.position.x, p.position.y, p.position.z, p.rotation.x,
                        p.rotation.y, p.rotation.z, p.rotation.w};
    for (float f : c) {
      if (!std::isfinite(f)) return false;
    }
  }
  return true;
}

// A plain open hand: a hand without palm keeps the previous pose of its slot
// (also in TestPalms), so each input starts from a finite previous pose; that
// a solved hand always replaces a non-finite earlier pose is checked too.
inline HandPoints PrimingHand() {
  HandPoints hand;
  for (int j = 0; j < kHandJoints; ++j) {
    const int digit = j == 0 ? 0 : (j - 1) / 4;
    const int step = j == 0 ? 0 : (j - 1) % 4 + 1;
    hand[j] = Vector3f(-0.03f + 0.015f * static_cast<float>(digit), 0.03f * static_cast<float>(step) + (j ? 0.04f : 0.0f),
                       0.5f);
  }
  return hand;
}

struct Outputs {
  bool primedFinite = false;  // the priming hand solved to finite poses everywhere
  bool sane = false;          // the input's points are of sane magnitude
  HandPose calc{};            // CalcPalmTfms(side, input)
  HandPose testA{};           // TestPalms(input): the side-0 hand
  HandPose testB{};           // and its side-1 mirror
};

// Primes both palm slots and the TestPalms pair, then solves the input.
// False (nothing called) for an input without side and mode bytes.
inline bool Run(const uint8_t* data, size_t size, Outputs& out) {
  if (size < 2) return false;
  const uint8_t side = data[0];
  const HandPoints hand = HandFromBytes(data + 2, size - 2, data[1]);
  out.sane = Sane(hand);

  static const HandPoints priming = PrimingHand();
  CalcPalmTfms(0, &priming, &out.calc);
  out.primedFinite = Finite(out.calc);
  CalcPalmTfms(1, &priming, &out.calc);
  out.primedFinite = out.primedFinite && Finite(out.calc);
  TestPalms(&priming, nullptr, &out.testA, &out.testB);
  out.primedFinite = out.primedFinite && Finite(out.testA) && Finite(out.testB);

  CalcPalmTfms(side, &hand, &out.calc);
  TestPalms(&hand, nullptr, &out.testA, &out.testB);
  return true;
}

}  // namespace palms_input
