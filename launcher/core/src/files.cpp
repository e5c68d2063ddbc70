#include "lumacast/launcher/basic.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <openssl/evp.h>

namespace lumacast::launcher {

namespace fs = std::filesystem;

namespace {

std::atomic<LogSink> logSink{nullptr};

void Emit(std::string_view text, bool flush) {
  if (LogSink sink = logSink.load()) {
    sink(text, flush);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (flush) std::fflush(stdout);
}

void VerboseLine(std::string_view message, bool flush) {
  std::string line;
  line.reserve(message.size() + 6);
  line.append("[v]: ").append(message).append("\n");
  Emit(line, flush);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string Where(const char* fileName, int line) {
  std::string_view file = fileName;
  // Paths from the launcher folder down are enough to find the line.
  const size_t cut = file.rfind("launcher/");
  if (cut != std::string_view::npos) file.remove_prefix(cut);
  return std::string(file) + "#" + std::to_string(line);
}

void SetLogSink(LogSink sink) { logSink.store(sink); }

void LogVerbose(std::string_view message) { VerboseLine(message, false); }

// The wide channel ends its lines with a flush.
void LogVerboseWide(const NativeString& message) { VerboseLine(WideToUtf8(message), true); }

void LogRaw(std::string_view text) { Emit(text, false); }

void RaiseError(const std::string& message) {
  Emit("[e]: " + message + "\n", true);
  throw std::runtime_error(message);
}

std::string HexEncode(const uint8_t* bytes, size_t count) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text(count * 2, '\0');
  for (size_t i = 0; i < count; ++i) {
    text[2 * i] = digits[bytes[i] >> 4];
    text[2 * i + 1] = digits[bytes[i] & 15];
  }
  return text;
}

ByteBuffer HexDecode(std::string_view text) {
  ByteBuffer buffer;
  if (text.size() % 2 != 0) return buffer;
  const size_t count = text.size() / 2;
  auto bytes = std::make_unique_for_overwrite<uint8_t[]>(count);
  for (size_t i = 0; i < count; ++i) {
    const int high = HexDigit(text[2 * i]);
    const int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return buffer;
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  buffer.data = std::move(bytes);
  buffer.length = static_cast<int64_t>(count);
  return buffer;
}

std::string Sha256Hex(const uint8_t* bytes, size_t count) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes, count, digest, &length, EVP_sha256(), nullptr) != 1) {
    RaiseError(Where() + ": EVP_Digest failed");
  }
  return HexEncode(digest, length);
}

struct Sha256Stream::Context {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
};

Sha256Stream::Sha256Stream() : context_(new Context) {
  if (context_->md == nullptr || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(context_->md);
    delete context_;
    RaiseError(Where() + ": EVP_DigestInit_ex failed");
  }
}

Sha256Stream::~Sha256Stream() {
  EVP_MD_CTX_free(context_->md);
  delete context_;
}

void Sha256Stream::Update(const void* bytes, size_t count) {
  if (EVP_DigestUpdate(context_->md, bytes, count) != 1) RaiseError(Where() + ": EVP_DigestUpdate failed");
}

std::string Sha256Stream::FinishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->md, digest, &length) != 1) RaiseError(Where() + ": EVP_DigestFinal_ex failed");
  return HexEncode(digest, length);
}

bool Sha256FileHex(const fs::path& path, std::string& hex) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    LogVerboseWide(OemToWide(Where()) + OemToWide(": failed opening ") + path.native());
    return false;
  }
  // Pieces small enough to stay in cache between the read and the digest
  // (64 KiB measured best; a memory map costs more than the copy here).
  constexpr size_t kPiece = 64 * 1024;
  thread_local std::unique_ptr<char[]> piece = std::make_unique_for_overwrite<char[]>(kPiece);
  Sha256Stream digest;
  while (file) {
    file.read(piece.get(), kPiece);
    digest.Update(piece.get(), static_cast<size_t>(file.gcount()));
  }
  if (file.bad()) {
    LogVerboseWide(OemToWide(Where()) + OemToWide(": failed reading ") + path.native());
    return false;
  }
  hex = digest.FinishHex();
  return true;
}

bool PathExists(const fs::path& path) {
  std::error_code error;
  // A link counts by what it points to: a dangling one names no file.
  const fs::file_status status = fs::status(path, error);
  if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
    throw fs::filesystem_error("exists", path, error);
  }
  return fs::exists(status);
}

uint64_t FileSize(const fs::path& path) {
  std::error_code error;
  const uintmax_t size = fs::file_size(path, error);
  if (error) throw fs::filesystem_error("file_size", path, error);
  return size;
}

void MovePath(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::rename(from, to, error);
  if (error == std::errc::cross_device_link) {
    // Another volume: copy beside the target, put the copy in its place in
    // one step, then drop the original.
    fs::path part = to;
    part += ".part";
    fs::remove_all(part, error);
    if (!error) fs::copy(from, part, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (!error) fs::rename(part, to, error);
    if (!error) fs::remove_all(from, error);
    if (error) {
      std::error_code ignored;
      fs::remove_all(part, ignored);
    }
  }
  if (error) throw fs::filesystem_error("rename", from, to, error);
}

void RemoveAll(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
  if (error) throw fs::filesystem_error("remove_all", path, error);
}

int MakeDirs(const fs::path& path) {
  const NativeString& text = path.native();
  for (size_t at = 1; at < text.size(); ++at) {
    if (text[at] != fs::path::preferred_separator && text[at] != '/') continue;
    const fs::path prefix(text.substr(0, at));
    std::error_code error;
    fs::create_directory(prefix, error);  // an existing folder is fine
    if (!fs::is_directory(prefix, error)) {
      LogVerbose(Where() + ": cannot create folder " + WideToUtf8(prefix.native()) + ": " +
                 (error ? error.message() : std::string("not a folder")));
      return -1;
    }
  }
  return 0;
}

ByteBuffer ReadWholeFile(const fs::path& path) {
  ByteBuffer buffer;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    LogVerboseWide(OemToWide(Where()) + OemToWide(": failed opening ") + path.native());
    return buffer;
  }
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  if (size < 0) {
    LogVerboseWide(OemToWide(Where()) + OemToWide(": failed reading ") + path.native());
    return buffer;
  }
  if (size < 1) {
    LogVerboseWide(OemToWide(Where()) + OemToWide(": file size is zero ") + path.native());
  }
  file.seekg(0, std::ios::beg);
  auto bytes = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size) + 1);
  file.read(reinterpret_cast<char*>(bytes.get()), size);
  if (file.gcount() != size) {
    LogVerboseWide(OemToWide(Where()) + OemToWide(": failed reading ") + path.native());
    return buffer;
  }
  buffer.data = std::move(bytes);
  buffer.length = size;
  return buffer;
}

bool WriteWholeFile(const fs::path& path, const uint8_t* bytes, size_t count) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count));
  file.flush();
  return static_cast<bool>(file);
}

}  // namespace lumacast::launcher
