/*
 * Both readers open the file on each call and scan it with getline, so a missing or unreadable
 * file yields an empty string.
 */
#include "system_files.h"

#include <cctype>
#include <fstream>

namespace lumacast::core {

std::string FirstLine(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

std::string ValueAfter(const std::filesystem::path& path, std::string_view key) {
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    if (!line.starts_with(key)) continue;
    // Example: key "Name:" on the line "Name:\t  abc" gives "abc".
    const size_t start = line.find_first_not_of(" \t", key.size());
    return start == std::string::npos ? std::string() : line.substr(start);
  }
  return {};
}

}  // namespace lumacast::core
