// UTF-8 to the wide strings of the Windows API, for the Windows files.
#pragma once

#include <string>
#include <string_view>

namespace lumacast::core {

std::wstring Utf8ToWide(std::string_view text);

}  // namespace lumacast::core
