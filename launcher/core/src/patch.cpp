#include "lumacast/core/patch.h"

#include <atomic>
#include <memory>

#include <zstd.h>

#include "lumacast/core/log.h"

namespace lumacast::core {

namespace {

std::atomic<bool> deltaUpdates{true};

bool IsHexDigest(const std::string& text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// A path under the content base: relative, in parts that are neither empty,
// "." nor "..", and with nothing a URL or a log line would take as more.
bool IsPlainPath(const std::string& path) {
  if (path.empty() || path.size() > 1024 || HasControlCharacter(path)) return false;
  if (path.find_first_of("\\?#% ") != std::string::npos) return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view part(path.data() + start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

struct DctxFree {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

}  // namespace

std::optional<PatchRef> FindPatch(const Json::Value& entry, const std::string& installedHash, std::string* why) {
  const Json::Value& patches = entry["patches"];
  if (!patches.isObject() || !IsHexDigest(installedHash) || !patches.isMember(installedHash)) return std::nullopt;
  const auto refuse = [why](const char* reason) {
    if (why != nullptr) *why = reason;
    return std::nullopt;
  };
  const Json::Value& listed = patches[installedHash];
  if (!listed.isObject()) return refuse("the patch entry is not an object");
  const Json::Value &path = listed["path"], &size = listed["size"], &hash = listed["hash"];
  if (!path.isString() || !IsPlainPath(path.asString())) return refuse("the patch has no usable \"path\"");
  if (!hash.isString() || !IsHexDigest(hash.asString())) return refuse("the patch has no usable \"hash\"");
  if (!size.isIntegral() || (size.isInt64() && size.asInt64() <= 0)) return refuse("the patch's \"size\" is not above 0");
  const Json::Value& csize = entry["csize"];
  if (!csize.isIntegral() || size.asUInt64() >= csize.asUInt64()) {
    return refuse("the patch is not smaller than the object");
  }
  return PatchRef{path.asString(), size.asUInt64(), hash.asString(), installedHash};
}

bool ApplyPatch(const uint8_t* reference, size_t referenceSize, const uint8_t* patch, size_t patchSize, uint8_t* out,
                size_t outSize, std::string& why) {
  // The frame must say how long its result is, and say the file's size: a
  // patch that claims more or less is refused before anything is written.
  const unsigned long long declared = ZSTD_getFrameContentSize(patch, patchSize);
  if (declared == ZSTD_CONTENTSIZE_ERROR) return why = "the patch is not a zstd frame", false;
  if (declared == ZSTD_CONTENTSIZE_UNKNOWN) return why = "the patch does not declare its result's size", false;
  if (declared != outSize) {
    why = "the patch makes " + std::to_string(declared) + " bytes, expected " + std::to_string(outSize);
    return false;
  }
  if (ZSTD_findFrameCompressedSize(patch, patchSize) != patchSize) {
    return why = "the patch is not exactly one zstd frame", false;
  }
  const std::unique_ptr<ZSTD_DCtx, DctxFree> context(ZSTD_createDCtx());
  if (!context) return why = "not enough memory to apply the patch", false;
  // One pass into the whole output: the output is the window, so the
  // decoder allocates no buffer the size of the file.
  size_t result = ZSTD_DCtx_refPrefix(context.get(), reference, referenceSize);
  if (!ZSTD_isError(result)) result = ZSTD_decompressDCtx(context.get(), out, outSize, patch, patchSize);
  if (ZSTD_isError(result)) return why = std::string("the patch does not apply: ") + ZSTD_getErrorName(result), false;
  if (result != outSize) {
    why = "the patch made " + std::to_string(result) + " bytes, expected " + std::to_string(outSize);
    return false;
  }
  return true;
}

void SetDeltaUpdates(bool use) { deltaUpdates.store(use, std::memory_order_relaxed); }
bool DeltaUpdates() { return deltaUpdates.load(std::memory_order_relaxed); }

}  // namespace lumacast::core
