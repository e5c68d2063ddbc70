// Hashing ahead of a pass on a second core (the check pass, and the last
// check of the staged files before they are installed).
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lumacast/core/digest.h"

namespace lumacast::core {

// Digests of the files a pass will compare, worked out ahead of it by the
// pass's own thread and one helper, so that two cores hash. Entry i is the
// file at paths[i]; an empty path is not needed.
class DigestAhead {
 public:
  explicit DigestAhead(std::vector<std::filesystem::path> paths)
      : paths_(std::move(paths)), slots_(std::make_unique<Slot[]>(paths_.size())) {
    helper_ = std::thread([this] {
      while (ClaimOne()) {
      }
    });
  }
  ~DigestAhead() {
    next_.store(paths_.size());  // nothing more is claimed
    helper_.join();
  }
  DigestAhead(const DigestAhead&) = delete;
  DigestAhead& operator=(const DigestAhead&) = delete;

  // The digest of entry i, if it was worked out for `path`.
  bool Get(size_t i, const std::filesystem::path& path, std::string& digest) {
    Slot& slot = slots_[i];
    while (!slot.ready.load(std::memory_order_acquire)) {
      if (ClaimOne()) continue;
      // A mutex and a condition, not atomic wait: the MinGW runtime's atomic
      // wait can miss a wake-up and sleep for ever.
      std::unique_lock lock(mutex_);
      done_.wait(lock, [&] { return slot.ready.load(std::memory_order_acquire); });
    }
    if (!slot.ok || paths_[i] != path) return Sha256FileHex(path, digest);
    digest = slot.digest;
    return true;
  }

 private:
  struct Slot {
    std::string digest;
    bool ok = false;
    std::atomic<bool> ready{false};
  };

  // Works out the next unclaimed entry; false when none is left.
  bool ClaimOne() {
    const size_t i = next_.fetch_add(1);
    if (i >= paths_.size()) return false;
    Slot& slot = slots_[i];
    if (!paths_[i].empty()) {
      try {
        slot.ok = Sha256FileHex(paths_[i], slot.digest);
      } catch (const std::exception&) {
        slot.ok = false;  // the pass works it out again and reports it
      }
    }
    {
      std::lock_guard lock(mutex_);
      slot.ready.store(true, std::memory_order_release);
    }
    done_.notify_all();
    return true;
  }

  std::vector<std::filesystem::path> paths_;
  std::unique_ptr<Slot[]> slots_;
  std::atomic<size_t> next_{0};
  std::mutex mutex_;
  std::condition_variable done_;
  std::thread helper_;
};

}  // namespace lumacast::core
