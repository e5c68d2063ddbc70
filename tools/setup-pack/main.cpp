// setup-pack: makes a fresh-install setup by appending the engine payload
// (the engine library compressed with qxc, its size and its SHA-256 trailer)
// to a setup program.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <qxc/qxc.h>

#include <lumacast/core/files.h>
#include <lumacast/core/log.h>
#include <lumacast/setup/startup.h>

namespace core = lumacast::core;
namespace setup = lumacast::setup;
namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "usage: setup-pack SETUP OUT (--engine LIBRARY | --payload STREAM)\n"
    "\n"
    "Writes OUT: the program SETUP followed by the engine payload, which a setup\n"
    "started without the engine beside it unpacks and installs.\n"
    "\n"
    "  --engine LIBRARY  the engine library; compressed here with qxc\n"
    "  --payload STREAM  an already compressed qxc stream; refused unless it decodes\n"
    "\n"
    "Exit status: 0 when OUT was written, 1 on failure, 2 for a usage error.\n";

// Filled by Parse; input holds whichever of --engine or --payload was given.
struct Options {
  fs::path setup, out, input;
  bool compressed = false;  // --payload: the input is a qxc stream already
};

// Messages pass through Printable because they may carry paths from the command line; the return
// value is exit status 1.
int Fail(const std::string& message) {
  std::fprintf(stderr, "setup-pack: %s\n", core::Printable(message).c_str());
  return 1;
}

// Returns an exit code to end with (0 after --help, 2 on misuse), or nullopt when the options are
// complete and packing should go ahead.
std::optional<int> Parse(int argc, char** argv, Options& options) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // Only the first --engine or --payload is taken. A second one, or one with no value after it,
    // falls to the branch below and is reported as unexpected.
    if ((arg == "--engine" || arg == "--payload") && i + 1 < argc && options.input.empty()) {
      options.input = argv[++i];
      options.compressed = arg == "--payload";
    } else if (arg.starts_with("-")) {
      std::fprintf(stderr, "setup-pack: unexpected %s\n\n%s", arg.c_str(), kUsage);
      return 2;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2 || options.input.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  options.setup = positional[0];
  options.out = positional[1];
  return std::nullopt;
}

int Pack(const Options& options) {
  // The payload reader's own lines are not this tool's output.
  core::SetLogSink([](std::string_view, bool) {});
  // The whole setup program is held in memory because it is copied unchanged in front of the
  // payload.
  const core::ByteBuffer setup = core::ReadWholeFile(options.setup);
  if (!setup) return Fail("cannot read " + options.setup.string());
  // A setup that already carries a payload is refused rather than given a second one.
  if (setup::ReadEnginePayload(options.setup))
    return Fail(options.setup.string() + " carries an engine payload already");
  const core::ByteBuffer inputFile = core::ReadWholeFile(options.input);
  if (!inputFile) return Fail("cannot read " + options.input.string());
  const std::span<const uint8_t> input(inputFile.data.get(), static_cast<size_t>(inputFile.length));
  const std::vector<uint8_t> payload =
      options.compressed ? std::vector<uint8_t>(input.begin(), input.end()) : qxc::Encode(input.data(), input.size());
  // The payload size must fit a signed 32-bit value, at most 2147483647 bytes.
  if (payload.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    return Fail("the payload is larger than 2 GiB");
  }
  // Every payload is decoded here: a --payload stream that does not decode is refused, and a
  // freshly encoded one is checked.
  const auto decoded = qxc::DecodeGrowing(payload.data(), payload.size());
  if (!decoded) return Fail(options.input.string() + " does not decode as a qxc stream");
  // For --engine, the round trip must give back the input byte for byte.
  if (!options.compressed && !std::ranges::equal(*decoded, input))
    return Fail("the compressed engine does not decode to itself");

  // Writes to OUT.part and renames it to OUT only after the write and the permission copy
  // succeeded.
  const fs::path part = options.out.string() + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    const std::vector<uint8_t> tail = setup::EnginePayloadTail(payload);
    // SETUP's bytes come first, then the tail that EnginePayloadTail builds around the payload.
    out.write(reinterpret_cast<const char*>(setup.data.get()), static_cast<std::streamsize>(setup.length));
    out.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
    out.flush();
    if (!out) return Fail("cannot write " + part.string());
  }
  std::error_code error;
  // The output takes SETUP's permission bits, so it is executable when SETUP is; an error here
  // skips the rename.
  fs::permissions(part, fs::status(options.setup).permissions(), error);
  if (!error) fs::rename(part, options.out, error);
  if (error) {
    // After a failed permission change or rename, the part file is removed and the tool exits with
    // 1.
    fs::remove(part, error);
    return Fail("cannot write " + options.out.string());
  }
  std::printf("%s: %zu bytes of engine payload (%zu unpacked)\n", options.out.string().c_str(), payload.size(),
              decoded->size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  // A value from Parse ends the program with that status; nullopt goes on to Pack.
  if (const std::optional<int> code = Parse(argc, argv, options)) return *code;
  return Pack(options);
}
