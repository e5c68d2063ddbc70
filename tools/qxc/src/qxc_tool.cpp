/*
 * Implements the qxc command. ParseCommand turns the arguments into a Command; Run reads the
 * input, encodes or decodes it and writes the result; Report turns the RunResult into a message
 * and an exit code. Run records which step failed, plus a DecodeStatus for decode failures and
 * encode memory failures, so Report chooses its text from that alone.
 */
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

#include "qxc/qxc.h"

namespace qxc {
namespace {

namespace fs = std::filesystem;

// Opens at the end to learn the size from tellg, then seeks back and reads everything in one call.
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

// Writes beside `path` first, then renames, so readers never see half a
// file. On failure `error` holds the system's message, if it gave one.
bool WriteFileAtomically(const fs::path& path, const std::vector<uint8_t>& bytes, std::string& error) {
  // The salt mixes a random value with the clock, so two runs writing the same OUT use different
  // temporary names.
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
      return false;
    }
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  // After the old file is removed the rename is tried once more. Its error, not the first one, is
  // what gets reported.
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
    error = ec.message();
    return false;
  }
  return true;
}

// Grows the output like the launcher does, but keeps a valid stream that
// decodes to nothing (an encoded empty file) as a success: done, malformed
// or outOfMemory.
DecodeStatus DecodeAll(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  std::vector<uint8_t> scratch(kScratchSize);
  // Starts at four times the input, capped to avoid overflow: a 1000-byte stream tries 4000 bytes,
  // then 8000, then 16000.
  size_t capacity = in.size() < SIZE_MAX / 4 ? 4 * in.size() : SIZE_MAX;
  for (;;) {
    try {
      // Assigning an empty vector first frees the previous buffer, so the old buffer and the
      // doubled one are never held together.
      out = std::vector<uint8_t>();
      out.resize(capacity);
    } catch (const std::bad_alloc&) {
      return DecodeStatus::outOfMemory;
    } catch (const std::length_error&) {
      return DecodeStatus::outOfMemory;
    }
    size_t written = 0;
    // Each attempt decodes from the start into the larger buffer; scratch is reused across
    // attempts.
    const DecodeStatus st = DecodeBufferStatus(out.data(), capacity, in.data(), in.size(), scratch.data(), &written);
    // Only done trims out to the bytes written. Any other status except outputFull is returned as
    // it stands.
    if (st == DecodeStatus::done) out.resize(written);
    if (st != DecodeStatus::outputFull) return st;
    if (capacity > SIZE_MAX / 2) return DecodeStatus::outOfMemory;
    // An empty input gives capacity 0, so its first outputFull moves to 4096 bytes.
    capacity = capacity == 0 ? 4096 : 2 * capacity;
  }
}

void Usage(std::ostream& err) {
  err << "usage: qxc decode IN OUT\n"
         "       qxc encode IN OUT\n";
}

}  // namespace

std::optional<Command> ParseCommand(int argc, const char* const* argv, std::ostream& err) {
  if (argc != 4) {
    Usage(err);
    return std::nullopt;
  }
  const std::string verb = argv[1];
  if (verb != "decode" && verb != "encode") {
    err << "qxc: unknown command \"" << verb << "\"\n";
    Usage(err);
    return std::nullopt;
  }
  // encode is true only for "encode"; the check above leaves "decode" as the only other case.
  return Command{verb == "encode", fs::path(argv[2]), fs::path(argv[3])};
}

RunResult Run(const Command& command) {
  RunResult result;
  const std::optional<std::vector<uint8_t>> in = ReadFile(command.in);
  if (!in) {
    result.failed = RunResult::Step::read;
    return result;
  }
  std::vector<uint8_t> out;
  if (command.encode) {
    // Only running out of memory is caught here; Report then prints the encoding message.
    try {
      out = Encode(in->data(), in->size());
    } catch (const std::bad_alloc&) {
      result.failed = RunResult::Step::encode;
      result.status = DecodeStatus::outOfMemory;
      return result;
    }
  } else {
    result.status = DecodeAll(*in, out);
    if (result.status != DecodeStatus::done) {
      result.failed = RunResult::Step::decode;
      return result;
    }
  }
  if (!WriteFileAtomically(command.out, out, result.writeError)) result.failed = RunResult::Step::write;
  return result;
}

// Returns kExitOk only when no step failed. Every failure prints one line to err and returns
// kExitFailed.
int Report(const Command& command, const RunResult& result, std::ostream& err) {
  const std::string in = command.in.string();
  switch (result.failed) {
    case RunResult::Step::none:
      return kExitOk;
    case RunResult::Step::read:
      err << "qxc: cannot read " << in << "\n";
      break;
    case RunResult::Step::decode:
      if (result.status == DecodeStatus::outOfMemory) {
        err << "qxc: " << in << ": out of memory while decoding\n";
      } else {
        err << "qxc: " << in << ": not a valid qxc stream (malformed or truncated)\n";
      }
      break;
    case RunResult::Step::encode:
      err << "qxc: " << in << ": out of memory while encoding\n";
      break;
    case RunResult::Step::write:
      err << "qxc: cannot write " << command.out.string();
      if (!result.writeError.empty()) err << ": " << result.writeError;
      err << "\n";
      break;
  }
  return kExitFailed;
}

}  // namespace qxc
