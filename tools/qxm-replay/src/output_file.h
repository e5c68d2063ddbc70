// Outputs written through a temporary file renamed over the target.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>

#include "text.h"

namespace qxm_replay {

// Writes through a temporary file renamed over the target, so a failed
// or killed run never leaves half a file under the final name.
class OutputFile {
 public:
  // The process id keeps two runs writing the same file out of each other's way.
  explicit OutputFile(std::string path)
      : path_(std::move(path)), temp_(path_ + ".part" + std::to_string(getpid())) {
    stream_.open(temp_, std::ios::binary | std::ios::trunc);
  }
  ~OutputFile() {
    if (!committed_) std::remove(temp_.c_str());
  }
  std::ostream& Stream() { return stream_; }
  bool Commit(std::string& error) {
    stream_.close();
    if (!stream_ || std::rename(temp_.c_str(), path_.c_str()) != 0) {
      error = "cannot write " + Printable(path_) + ": " + std::strerror(errno);
      return false;
    }
    committed_ = true;
    return true;
  }
  bool IsOpen() const { return stream_.is_open(); }

 private:
  std::string path_;
  std::string temp_;
  std::ofstream stream_;
  bool committed_ = false;
};

}  // namespace qxm_replay
