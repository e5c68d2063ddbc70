// Reading the small text files the kernel and the desktop publish.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace lumacast::core {

// The first line of a small system file without its line end and trailing
// blanks; empty when it cannot be read.
std::string FirstLine(const std::filesystem::path& path);

// What follows `key` (and blanks) on the first line that starts with it;
// empty when none does.
std::string ValueAfter(const std::filesystem::path& path, std::string_view key);

}  // namespace lumacast::core
