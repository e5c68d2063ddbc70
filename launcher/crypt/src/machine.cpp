// The machine descriptions of the login request.
#include <algorithm>

#include "lumacast/crypt/crypt.h"
#include "lumacast/core/log.h"
#include "lumacast/core/machine.h"

namespace lumacast::crypt {

namespace {

// Engine classes from the lowest to the highest.
enum class GpuClass { none, cc61, cc75f32, cc75, cc86 };

struct GpuRule {
  const char* text;
  GpuClass gpuClass;
};

// Searched in order; the first hit is the adapter's class. A 1050 has too
// little memory for the heavier engines, so it stands before the GTX 10 row.
constexpr GpuRule kGpuRules[] = {
    {"NVIDIA GeForce RTX 30", GpuClass::cc86},    {"NVIDIA RTX A6000", GpuClass::cc86},
    {"NVIDIA GeForce RTX 20", GpuClass::cc75},    {"NVIDIA Quadro RTX 4000", GpuClass::cc75},
    {"NVIDIA Quadro RTX 5000", GpuClass::cc75},   {"NVIDIA Quadro RTX 6000", GpuClass::cc75},
    {"NVIDIA Quadro RTX 8000", GpuClass::cc75},   {"NVIDIA GeForce GTX 16", GpuClass::cc75f32},
    {"NVIDIA GeForce GTX 1050", GpuClass::none},  {"NVIDIA GeForce GTX 10", GpuClass::cc61},
};

GpuClass ClassOf(const std::string& description) {
  for (const GpuRule& rule : kGpuRules) {
    if (description.find(rule.text) != std::string::npos) return rule.gpuClass;
  }
  return GpuClass::none;
}

}  // namespace

std::string EngineClass(const std::vector<std::string>& gpuNames) {
  GpuClass best = GpuClass::none;
  for (const std::string& name : gpuNames) best = std::max(best, ClassOf(name));
  switch (best) {
    case GpuClass::cc86: return "RelCC86";
    case GpuClass::cc75: return "RelCC75";
    case GpuClass::cc75f32: return "RelCC75F32";
    case GpuClass::cc61: return "RelCC61";
    case GpuClass::none: break;
  }
  return "FaceOnly";
}

std::string ClassifyGpu(const std::vector<std::string>& gpuNames) {
  for (const std::string& name : gpuNames) Log(LogTo::launcher, "gpu: %s", Printable(name).c_str());
  return EngineClass(gpuNames);
}

int WindowsVersionClass() {
  const int versionClass = core::OsVersionClass();
  Log(LogTo::launcher, "%s: %d", core::Where().c_str(), versionClass);
  return versionClass;
}

std::string DeviceId() {
  std::string uuid = core::ProductUuid();
  if (uuid.empty()) Log(LogTo::launcher, "%s: no product UUID", core::Where().c_str());
  return uuid;
}

}  // namespace lumacast::crypt
