// UTF-8 to the wide strings of the Windows API, and the long form of a
// path, for the Windows files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace lumacast::core {

std::wstring Utf8ToWide(std::string_view text);

// The long form of a path (\\?\C:\..., \\?\UNC\server\...): made whole
// first, since the system takes the rest of a long form as it stands.
// Without it the calls stop at MAX_PATH characters.
std::wstring LongForm(const std::filesystem::path& path);

}  // namespace lumacast::core
