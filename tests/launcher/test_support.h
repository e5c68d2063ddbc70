// Helpers shared by the launcher tests: a temporary folder per test, whole
// files, and the engine's log lines captured for assertions.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <lumacast/launcher/log.h>
#include <lumacast/launcher/platform.h>

namespace lumacast::launcher::testing {

namespace fs = std::filesystem;

inline fs::path MakeTempFolder() {
  std::string pattern = (TempFolder() / "lumacast-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  return pattern;
}

inline void WriteText(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
}

inline std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Every log line the engine writes while an instance lives.
class LogCapture {
 public:
  LogCapture() {
    std::lock_guard lock(Mutex());
    Lines().clear();
    Flushed().clear();
    SetLogSink(&Keep);
  }
  ~LogCapture() { SetLogSink(nullptr); }

  std::vector<std::string> LinesContaining(const std::string& text) const {
    std::lock_guard lock(Mutex());
    std::vector<std::string> found;
    for (const std::string& line : Lines()) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }
  bool Contains(const std::string& text) const { return !LinesContaining(text).empty(); }
  // Every piece written so far, and whether it was flushed.
  std::vector<std::pair<std::string, bool>> Pieces() const {
    std::lock_guard lock(Mutex());
    std::vector<std::pair<std::string, bool>> pieces;
    for (size_t i = 0; i < Lines().size(); ++i) pieces.emplace_back(Lines()[i], Flushed()[i]);
    return pieces;
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static std::vector<bool>& Flushed() {
    static std::vector<bool> flushed;
    return flushed;
  }
  static void Keep(std::string_view text, bool flush) {
    std::lock_guard lock(Mutex());
    Lines().emplace_back(text);
    Flushed().push_back(flush);
  }
};

// A fresh folder for each test, removed afterwards.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTempFolder(); }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path dir_;
};

}  // namespace lumacast::launcher::testing
