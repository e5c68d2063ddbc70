#include "lumacast/core/file_tree.h"

namespace lumacast::core {

bool IsLink(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, error));
}

void RemoveTree(const std::filesystem::path& path, std::error_code& error) {
  // The POSIX form looks at each entry with lstat: links are removed, not
  // followed.
  std::filesystem::remove_all(path, error);
}

}  // namespace lumacast::core
