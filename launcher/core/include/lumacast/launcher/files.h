// The launcher's toolbox: log channels, error reports, hex and digest text,
// file and folder helpers. Stateless apart from the log sink.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "lumacast/launcher/platform.h"

namespace lumacast::launcher {

// "<source file>#<line>" of the caller, the prefix most log messages start
// with. (The builtins work as default arguments in GCC and clang alike.)
std::string Where(const char* file = __builtin_FILE(), int line = __builtin_LINE());

// Log lines go to standard output in one piece each. A sink installed by a
// program (for example a terminal progress display) receives every line
// instead; `text` is the complete line including its line end.
using LogSink = void (*)(std::string_view text, bool flush);
void SetLogSink(LogSink sink);

void LogVerbose(std::string_view message);           // "[v]: " + message
void LogVerboseWide(const NativeString& message);    // the same for native text, flushed
void LogRaw(std::string_view text);                  // text as it is, no prefix
// Writes "[e]: " + message (flushed) and throws std::runtime_error(message).
[[noreturn]] void RaiseError(const std::string& message);

// Owned bytes with a length; "no buffer" is a null pointer with length -1.
struct ByteBuffer {
  std::unique_ptr<uint8_t[]> data;
  int64_t length = -1;

  explicit operator bool() const { return length >= 0; }
};

std::string HexEncode(const uint8_t* bytes, size_t count);   // lowercase, no separators
// Even-length text of hex digits to bytes; odd length or a character that is
// not a hex digit gives no buffer; the empty text gives an empty buffer.
ByteBuffer HexDecode(std::string_view text);
std::string Sha256Hex(const uint8_t* bytes, size_t count);   // 64 lowercase digits

// SHA-256 over bytes that arrive in pieces.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void Update(const void* bytes, size_t count);
  std::string FinishHex();  // 64 lowercase digits

 private:
  struct Context;
  Context* context_;
};

// Sha256Hex of a whole file, read in pieces so memory stays small whatever
// the file's size. False (and a log line) when it cannot be read.
bool Sha256FileHex(const std::filesystem::path& path, std::string& hex);

// File-system helpers; failures throw std::filesystem::filesystem_error
// naming the operation ("exists", "file_size", "rename", "remove_all").
// MovePath replaces an existing target and also moves across volumes.
bool PathExists(const std::filesystem::path& path);
uint64_t FileSize(const std::filesystem::path& path);
void MovePath(const std::filesystem::path& from, const std::filesystem::path& to);
void RemoveAll(const std::filesystem::path& path);

// Creates every folder named by a prefix of `path` that ends at a separator,
// so "a/b/" creates a and a/b while "a/b" creates only a. Never changes the
// current folder. Returns 0, or -1 (with a log line) when a prefix is not a
// folder afterwards.
int MakeDirs(const std::filesystem::path& path);

// The whole file; no buffer (and a log line) when it cannot be opened or read.
ByteBuffer ReadWholeFile(const std::filesystem::path& path);

// Writes `count` bytes to `path`, replacing its content. False on failure.
bool WriteWholeFile(const std::filesystem::path& path, const uint8_t* bytes, size_t count);

}  // namespace lumacast::launcher
