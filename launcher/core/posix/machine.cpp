/*
 * Gathers machine facts from Linux system files: an identity string from DMI or machine-id,
 * graphics adapter names from the NVIDIA proc tree and the DRM cards, and a boot-time clock. A
 * mutex-guarded override, set through SetAdapterNames, replaces the adapter scan whenever it holds
 * a list.
 */
#include "lumacast/core/machine.h"

#include <time.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "system_files.h"

namespace lumacast::core {

namespace {

std::mutex adapterNamesMutex;
std::optional<std::vector<std::string>> adapterNamesOverride;

// Sorted entries of `folder` whose names start with `prefix` and go on with
// digits only.
std::vector<std::filesystem::path> NumberedEntries(const std::filesystem::path& folder, std::string_view prefix) {
  std::vector<std::filesystem::path> entries;
  std::error_code error;
  // An unreadable folder sets error and the loop runs zero times.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && name.size() > prefix.size() &&
        name.find_first_not_of("0123456789", prefix.size()) == std::string::npos) {
      entries.push_back(entry.path());
    }
  }
  // Shorter paths first, then by text, so card2 sorts before card10.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.native().size() != b.native().size() ? a.native().size() < b.native().size() : a < b;
  });
  return entries;
}

std::vector<std::string> SystemAdapterNames() {
  std::vector<std::string> names;
  std::error_code error;
  std::vector<std::filesystem::path> nvidia;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/driver/nvidia/gpus", error)) {
    nvidia.push_back(entry.path());
  }
  std::sort(nvidia.begin(), nvidia.end());
  for (const auto& gpu : nvidia) {
    // "Key: value" lines of NVIDIA's per-GPU information files.
    const std::string model = ValueAfter(gpu / "information", "Model:");
    if (!model.empty()) names.push_back(model);
  }
  for (const auto& card : NumberedEntries("/sys/class/drm", "card")) {
    const std::string driver = ValueAfter(card / "device" / "uevent", "DRIVER=");
    // NVIDIA's cards are named above by their model.
    if (driver.empty() || (driver == "nvidia" && !nvidia.empty())) continue;
    // Named by driver, a space and the PCI_ID value; with no NVIDIA listing, nvidia cards are
    // named this way too.
    names.push_back(driver + " " + ValueAfter(card / "device" / "uevent", "PCI_ID="));
  }
  return names;
}

}  // namespace

std::string ProductUuid() {
  std::string uuid = FirstLine("/sys/class/dmi/id/product_uuid");
  // machine-id is used when the DMI file is empty or unreadable.
  return uuid.empty() ? FirstLine("/etc/machine-id") : uuid;
}

std::vector<std::string> AdapterNames() {
  {
    std::lock_guard guard(adapterNamesMutex);
    if (adapterNamesOverride) return *adapterNamesOverride;
  }
  // The scan runs outside the lock; the override is returned as a copy, and passing nullopt to
  // SetAdapterNames brings the scan back.
  return SystemAdapterNames();
}

void SetAdapterNames(std::optional<std::vector<std::string>> names) {
  std::lock_guard guard(adapterNamesMutex);
  adapterNamesOverride = std::move(names);
}

int OsVersionClass() { return 3; }

uint64_t MillisecondsSinceBoot() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  // For 12 s and 345678901 ns this gives 12345; CLOCK_BOOTTIME also counts time spent suspended.
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

}  // namespace lumacast::core
