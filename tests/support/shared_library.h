// Loads a shared library from the folder of the running test program, as a
// host would load a plug-in by path, and looks up exports by name. One
// implementation per platform (dlopen / LoadLibraryW), chosen by the build.
#pragma once

#include <string>

namespace test_support {

// Folder of the running executable, with a trailing separator.
std::string ExecutableDir();

class SharedLibrary {
 public:
  SharedLibrary() = default;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  ~SharedLibrary();

  // Loads ExecutableDir() + fileName. False with Error() describing why.
  bool OpenBesideExecutable(const std::string& fileName);
  bool IsOpen() const { return handle_ != nullptr; }
  // Address of an export, or null.
  void* Find(const char* name) const;
  const std::string& Error() const { return error_; }

  template <class Fn>
  Fn FindFunction(const char* name) const {
    return reinterpret_cast<Fn>(Find(name));
  }

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace test_support
