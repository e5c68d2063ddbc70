#include "qxc_tool.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "lumacast/codec.h"

namespace qxc {
namespace {

namespace fs = std::filesystem;

std::optional<std::vector<uint8_t>> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const std::streamoff size = in.tellg();
  if (size < 0) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return std::nullopt;
  return bytes;
}

// Writes beside `path` first, then renames, so readers never see half a file.
bool WriteFileAtomically(const fs::path& path, const std::vector<uint8_t>& bytes, std::ostream& err) {
  std::random_device rd;
  const auto salt = static_cast<unsigned long long>(rd()) ^
                    static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  fs::path tmp = path;
  tmp += ".qxc-" + std::to_string(salt) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (out) out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (out) out.close();
    if (!out) {
      std::error_code ignored;
      fs::remove(tmp, ignored);
      err << "qxc: cannot write " << path.string() << "\n";
      return false;
    }
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec && fs::exists(path)) {
    // Some platforms refuse to rename over an existing file.
    std::error_code removeError;
    fs::remove(path, removeError);
    ec.clear();
    fs::rename(tmp, path, ec);
  }
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    err << "qxc: cannot write " << path.string() << ": " << ec.message() << "\n";
    return false;
  }
  return true;
}

enum class Decoded { ok, malformed, outOfMemory };

// Grows the output like the launcher does, but keeps a valid stream that
// decodes to nothing (an encoded empty file) as a success.
Decoded DecodeAll(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  std::vector<uint8_t> scratch(kScratchSize);
  size_t capacity = in.size() < SIZE_MAX / 4 ? 4 * in.size() : SIZE_MAX;
  for (;;) {
    try {
      out = std::vector<uint8_t>();
      out.resize(capacity);
    } catch (const std::bad_alloc&) {
      return Decoded::outOfMemory;
    } catch (const std::length_error&) {
      return Decoded::outOfMemory;
    }
    size_t written = 0;
    const DecodeStatus st = DecodeBufferStatus(out.data(), capacity, in.data(), in.size(), scratch.data(), &written);
    if (st == DecodeStatus::malformed) return Decoded::malformed;
    if (st == DecodeStatus::done) {
      out.resize(written);
      return Decoded::ok;
    }
    if (capacity > SIZE_MAX / 2) return Decoded::outOfMemory;
    capacity = capacity == 0 ? 4096 : 2 * capacity;
  }
}

void Usage(std::ostream& err) {
  err << "usage: qxc decode IN OUT\n"
         "       qxc encode IN OUT\n";
}

}  // namespace

int RunTool(int argc, const char* const* argv, std::ostream& err) {
  if (argc != 4) {
    Usage(err);
    return kExitUsage;
  }
  const std::string command = argv[1];
  if (command != "decode" && command != "encode") {
    err << "qxc: unknown command \"" << command << "\"\n";
    Usage(err);
    return kExitUsage;
  }
  const fs::path inPath = fs::path(argv[2]);
  const fs::path outPath = fs::path(argv[3]);
  const std::optional<std::vector<uint8_t>> in = ReadFile(inPath);
  if (!in) {
    err << "qxc: cannot read " << argv[2] << "\n";
    return kExitFailed;
  }
  std::vector<uint8_t> out;
  if (command == "decode") {
    switch (DecodeAll(*in, out)) {
      case Decoded::ok:
        break;
      case Decoded::malformed:
        err << "qxc: " << argv[2] << ": not a valid qxc stream (malformed or truncated)\n";
        return kExitFailed;
      case Decoded::outOfMemory:
        err << "qxc: " << argv[2] << ": out of memory while decoding\n";
        return kExitFailed;
    }
  } else {
    try {
      out = Encode(in->data(), in->size());
    } catch (const std::bad_alloc&) {
      err << "qxc: " << argv[2] << ": out of memory while encoding\n";
      return kExitFailed;
    }
  }
  return WriteFileAtomically(outPath, out, err) ? kExitOk : kExitFailed;
}

}  // namespace qxc
