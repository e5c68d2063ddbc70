// PoseCache against the Transform calls it stands for, on a hand-shaped set
// of 21 joints hanging from a turned node outside it: after any mix of world
// and local setters, turns and queries, the same world values and locals bit
// for bit, and after Flush the same change flags and no world matrix cached
// from before a change. Under a scaled node, and for more joints than it
// keeps, it is the Transform calls themselves.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "qxm/hands/records.h"
#include "qxm/pose_cache.h"
#include "qxm/transform.h"
#include "test_rotations.h"

namespace {

template <class T>
bool SameBits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// A root, a turned forearm below it and a 21-joint hand chain below that.
struct Rig {
  explicit Rig(float forearmScale) {
    forearm.SetParent(&root, KeepWorldPose);
    root.SetPosition(Vector3f(0.1f, 0.2f, 2.0f));
    root.SetRotation(Normalize(Quaternionf(0.1f, 0.3f, -0.2f, 0.9f)));
    forearm.SetLocalPosition(Vector3f(0.0f, -0.3f, 0.05f));
    forearm.SetLocalRotation(Normalize(Quaternionf(-0.4f, 0.1f, 0.3f, 0.8f)));
    forearm.SetLocalScale(Vector3f(forearmScale, forearmScale, forearmScale));
    chain[0].SetParent(&forearm, KeepWorldPose);
    for (int j = 1; j < kHandJoints; ++j) chain[j].SetParent(&chain[HandParent(j)], KeepWorldPose);
    // Keeping the world pose under a turned parent leaves scales a rounding
    // away from 1.
    for (int j = 0; j < kHandJoints; ++j) {
      chain[j].SetLocalScale(Vector3f(1.0f, 1.0f, 1.0f));
      chain[j].SetLocalPosition(Vector3f(0.01f * static_cast<float>(j), 0.02f, -0.01f));
    }
    for (Transform* t : {&root, &forearm}) t->SetChangedFlag(false);
    for (Transform& t : chain) t.SetChangedFlag(false);
  }
  // Children first, so each node leaves a live parent.
  ~Rig() {
    for (int j = kHandJoints - 1; j >= 0; --j) chain[j].SetParent(nullptr, NoNotification);
    forearm.SetParent(nullptr, NoNotification);
  }

  Transform root;
  Transform forearm;
  Transform chain[kHandJoints];
};

// The same random steps on `plain` through the Transform calls and through
// `cache` on the other rig; every query compared on the spot.
void RunSteps(Rig& plain, PoseCache& cache, std::mt19937& rng, const std::string& where) {
  std::uniform_int_distribution<int> joint(0, kHandJoints - 1);
  std::uniform_int_distribution<int> step(0, 6);
  std::uniform_real_distribution<float> coordinate(-0.5f, 0.5f);
  for (int i = 0; i < 400; ++i) {
    const int j = joint(rng);
    const Quaternionf q = qxm_test::RandomRotation(rng);
    const Vector3f v(coordinate(rng), coordinate(rng), coordinate(rng));
    Transform& t = plain.chain[j];
    const std::string at = where + ", step " + std::to_string(i) + ", joint " + std::to_string(j);
    switch (step(rng)) {
      case 0: t.SetRotation(q); cache.SetRotation(j, q); break;
      case 1: t.SetPosition(v); cache.SetPosition(j, v); break;
      case 2: t.SetLocalRotation(q); cache.SetLocalRotation(j, q); break;
      case 3: t.SetLocalPosition(v); cache.SetLocalPosition(j, v); break;
      case 4: TurnWorld(t, q); cache.Turn(j, q); break;
      case 5: EXPECT_TRUE(SameBits(t.GetRotation(), cache.Rotation(j))) << at; break;
      default: EXPECT_TRUE(SameBits(t.GetPosition(), cache.Position(j))) << at; break;
    }
  }
}

void ExpectSameRigs(Rig& plain, Rig& cached, const std::string& where) {
  for (int j = 0; j < kHandJoints; ++j) {
    const Transform& a = plain.chain[j];
    const Transform& b = cached.chain[j];
    const std::string at = where + ", joint " + std::to_string(j);
    EXPECT_TRUE(SameBits(a.GetLocalRotation(), b.GetLocalRotation())) << at;
    EXPECT_TRUE(SameBits(a.GetLocalPosition(), b.GetLocalPosition())) << at;
    EXPECT_EQ(a.GetChangedFlag(), b.GetChangedFlag()) << at;
    const Matrix4x4f ma = plain.chain[j].GetLocalToWorldMatrix();
    const Matrix4x4f mb = cached.chain[j].GetLocalToWorldMatrix();
    EXPECT_TRUE(SameBits(ma, mb)) << at;
  }
}

TEST(PoseCache, IsTheTransformCallsBitForBit) {
  for (const float scale : {1.0f, 2.0f}) {
    for (int round = 0; round < 6; ++round) {
      const std::string where = "scale " + std::to_string(scale) + ", round " + std::to_string(round);
      Rig plain(scale);
      Rig cached(scale);
      // World matrices cached before the steps must not survive a change.
      for (Rig* r : {&plain, &cached}) {
        for (Transform& t : r->chain) t.GetLocalToWorldMatrix();
      }
      std::mt19937 rng(static_cast<unsigned>(41 + round));
      {
        PoseCache cache(cached.chain, kHandJoints);
        EXPECT_EQ(cache.Direct(), scale != 1.0f) << where;
        RunSteps(plain, cache, rng, where);
      }
      ExpectSameRigs(plain, cached, where);
    }
  }
}

// The locals are written at once; the flags wait for Flush.
TEST(PoseCache, NotifiesOnFlush) {
  Rig rig(1.0f);
  PoseCache cache(rig.chain, kHandJoints);
  cache.SetLocalRotation(5, Normalize(Quaternionf(0.0f, 0.6f, 0.0f, 0.8f)));
  EXPECT_FALSE(rig.chain[5].GetChangedFlag());
  EXPECT_TRUE(SameBits(rig.chain[5].GetLocalRotation(), Normalize(Quaternionf(0.0f, 0.6f, 0.0f, 0.8f))));
  cache.Flush();
  for (int j = 0; j < kHandJoints; ++j) EXPECT_EQ(rig.chain[j].GetChangedFlag(), j >= 5 && j <= 8) << j;
}

// More joints than it keeps: every call is the Transform's own.
TEST(PoseCache, LargeSetsGoToTheTransformCalls) {
  Transform nodes[PoseCache::kMaxJoints + 1];
  for (int i = 1; i <= PoseCache::kMaxJoints; ++i) nodes[i].SetParent(&nodes[i - 1], KeepWorldPose);
  nodes[PoseCache::kMaxJoints].SetChangedFlag(false);
  {
    PoseCache cache(nodes, PoseCache::kMaxJoints + 1);
    EXPECT_TRUE(cache.Direct());
    cache.SetLocalPosition(PoseCache::kMaxJoints - 1, Vector3f(1.0f, 0.0f, 0.0f));
    EXPECT_TRUE(nodes[PoseCache::kMaxJoints].GetChangedFlag());
  }
  for (int i = PoseCache::kMaxJoints; i >= 1; --i) nodes[i].SetParent(nullptr, NoNotification);
}

}  // namespace
