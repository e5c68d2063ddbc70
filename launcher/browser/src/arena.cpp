/*
 * Keeps the values and texts handed to the launcher in one process-wide arena until it is cleared,
 * either from an idle callback that Keep schedules or by ReleaseArena. While ArenaHold's depth
 * count is above zero, neither of them clears. A handle packs the arena's generation above the
 * value's 1-based position. Clearing bumps the generation, so any older handle then looks up as
 * null instead of reaching a released value.
 */
#include "arena.h"

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "bridge.h"
#include "guard.h"

namespace lumacast::browser {
namespace {

struct Arena {
  std::vector<GVariant*> values;
  std::deque<std::string> texts;
  uint32_t generation = 1;
  guint idle = 0;
  int depth = 0;  // calls in progress
};
Arena arena;

void ClearArena() {
  for (GVariant* value : arena.values) g_variant_unref(value);
  arena.values.clear();
  arena.texts.clear();
  ++arena.generation;
}

}  // namespace

jsValue Keep(GVariant* value) {
  if (value == nullptr) value = UndefinedValue();
  arena.values.push_back(g_variant_take_ref(value));
  if (arena.depth == 0 && arena.idle == 0) {
    arena.idle = g_idle_add_once(
        [](gpointer) {
          Guard("the arena's idle clearing", [] {
            arena.idle = 0;
            if (arena.depth == 0) ClearArena();
          });
        },
        nullptr);
  }
  // Example: the third value kept in generation 2 gives 2 << 32 | 3. Position 0 is never handed
  // out, so handle 0 always looks up as null.
  return static_cast<jsValue>(static_cast<uint64_t>(arena.generation) << 32 | arena.values.size());
}

GVariant* Lookup(jsValue handle) {
  const auto bits = static_cast<uint64_t>(handle);
  const auto index = static_cast<uint32_t>(bits);
  if (static_cast<uint32_t>(bits >> 32) != arena.generation || index == 0 || index > arena.values.size()) {
    return nullptr;
  }
  return arena.values[index - 1];
}

const char* KeepText(std::string text) {
  arena.texts.push_back(std::move(text));
  return arena.texts.back().c_str();
}

ArenaHold::ArenaHold() { ++arena.depth; }
ArenaHold::~ArenaHold() { --arena.depth; }

void ReleaseArena() {
  if (arena.depth == 0) ClearArena();
}

}  // namespace lumacast::browser
