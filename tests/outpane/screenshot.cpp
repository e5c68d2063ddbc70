/*
 * Takes a screenshot by starting a shell script from a Windows test under Wine, then reads the
 * binary PPM that the script leaves into memory so tests can check pixels. Take reads the script
 * and output folder from the environment and deletes old result files. It starts /bin/sh with the
 * output path without its extension, then polls every 20 ms for up to kPatience until NAME.ppm
 * (success) or NAME.failed (error text) appears. Read parses the P6 header with HeaderNumber and
 * accepts only a maximum value of 255. It copies width*height*3 bytes into rgb_, which At indexes
 * row by row.
 */
#include "screenshot.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace outpane_test {
namespace {

// How long a screenshot may take on a busy machine.
constexpr auto kPatience = std::chrono::seconds(60);

// An unset variable comes back as an empty string, so callers only test for emptiness.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Wine shows the Unix file system as drive Z:.
std::string WindowsPath(const std::string& unixPath) { return "Z:" + unixPath; }

// Takes a Windows-form path such as one made by WindowsPath, because the test goes through the
// Win32 file API.
bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Reads in 64 KiB chunks until fread returns 0. A file that cannot be opened yields an empty
// string, which Read then rejects at the "P6" check.
std::string ReadAll(const std::string& path) {
  std::string data;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) data.append(chunk, n);
    std::fclose(file);
  }
  return data;
}

// The next header number of a binary PPM, skipping blanks and comments.
bool HeaderNumber(const std::string& data, std::size_t& at, int* value) {
  while (at < data.size()) {
    if (data[at] == '#') {
      while (at < data.size() && data[at] != '\n') ++at;
    } else if (data[at] == ' ' || data[at] == '\t' || data[at] == '\r' || data[at] == '\n') {
      ++at;
    } else {
      break;
    }
  }
  // At most seven digits are read, so n stays at or below 9,999,999 and fits in int. Any further
  // digits are left at `at` for the next call.
  int n = 0, digits = 0;
  while (at < data.size() && data[at] >= '0' && data[at] <= '9' && digits < 7) {
    n = n * 10 + (data[at++] - '0');
    ++digits;
  }
  *value = n;
  // False when no digit was found, for example at the end of the data or at a letter.
  return digits > 0;
}

}  // namespace

bool Screenshot::Take(const std::string& name, std::string* error) {
  const std::string script = Environment("OUTPANE_SHOT_SCRIPT");
  const std::string folder = Environment("OUTPANE_SHOT_DIR");
  // DISPLAY is checked because the script captures the X display.
  if (script.empty() || folder.empty() || Environment("DISPLAY").empty()) {
    *error = "screenshots need DISPLAY, OUTPANE_SHOT_SCRIPT and OUTPANE_SHOT_DIR";
    return false;
  }
  // The result is not checked, so an existing folder is fine.
  CreateDirectoryA(WindowsPath(folder).c_str(), nullptr);
  // `out` stays a Unix path because the shell script receives it; only the names used by Win32
  // calls go through WindowsPath.
  const std::string out = folder + "/" + name;
  const std::string ppm = WindowsPath(out + ".ppm");
  const std::string failed = WindowsPath(out + ".failed");
  // Removing both old results first keeps a file from an earlier run with the same name from
  // ending this wait at once.
  DeleteFileA(ppm.c_str());
  DeleteFileA(failed.c_str());

  // Wine starts a Unix program but gives no handle to wait on: the script
  // says it is done by the file it leaves.
  std::string commandLine = "/bin/sh \"" + script + "\" \"" + out + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    *error = "cannot start " + commandLine + " (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  // Both handles are closed at once because nothing waits on them; completion is seen only through
  // the files.
  if (process.hProcess != nullptr) CloseHandle(process.hProcess);
  if (process.hThread != nullptr) CloseHandle(process.hThread);

  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < end) {
    // The PPM is checked before the .failed file, so when both exist the picture wins.
    if (Exists(ppm)) return Read(ppm, error);
    if (Exists(failed)) {
      *error = "screenshot failed: " + ReadAll(failed);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *error = "no screenshot from " + commandLine;
  return false;
}

bool Screenshot::Read(const std::string& path, std::string* error) {
  const std::string data = ReadAll(path);
  // Parsing starts after the two-byte "P6". Data shorter than two bytes fails the compare.
  std::size_t at = 2;
  int maxValue = 0;
  if (data.compare(0, 2, "P6") != 0 || !HeaderNumber(data, at, &width_) ||
      !HeaderNumber(data, at, &height_) || !HeaderNumber(data, at, &maxValue) || maxValue != 255) {
    *error = path + " is not an 8-bit binary PPM";
    return false;
  }
  // Pixel data starts after exactly one whitespace byte that follows the maximum value.
  ++at;  // the one blank after the header
  // For example, 640x360 gives 640*360*3 = 691,200 bytes.
  const std::size_t size = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 3;
  // The first test keeps the subtraction from wrapping when `at` is past the end of the data.
  if (data.size() < at || data.size() - at < size) {
    *error = path + " is cut short";
    return false;
  }
  rgb_.assign(data.begin() + static_cast<std::ptrdiff_t>(at),
              data.begin() + static_cast<std::ptrdiff_t>(at + size));
  return true;
}

// Pixels are stored row by row, three bytes each: with width 4, (x=2, y=1) starts at (1*4+2)*3 =
// 18.
Rgb Screenshot::At(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return {0, 0, 0};
  const std::uint8_t* p = rgb_.data() + (static_cast<std::size_t>(y) * width_ + x) * 3;
  return {p[0], p[1], p[2]};
}

// Each channel is compared on its own. Actual (250, 10, 0) against expected (255, 0, 0) with
// tolerance 12 gives differences 5, 10 and 0, so the result is true.
bool Near(Rgb actual, Rgb expected, int tolerance) {
  return std::abs(actual.r - expected.r) <= tolerance && std::abs(actual.g - expected.g) <= tolerance &&
         std::abs(actual.b - expected.b) <= tolerance;
}

// With channels from 0 to 255 the longest text is "rgb(255, 255, 255)", 18 characters.
std::string ToString(Rgb c) {
  char text[40];
  std::snprintf(text, sizeof text, "rgb(%d, %d, %d)", c.r, c.g, c.b);
  return text;
}

}  // namespace outpane_test
