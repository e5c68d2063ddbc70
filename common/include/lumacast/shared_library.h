// A library loaded by path, as a host loads a plug-in, and its exports
// looked up by name. One implementation per platform (dlopen / LoadLibraryW).
#pragma once

#include <filesystem>
#include <string>

namespace lumacast {

// The running executable's own file; empty (errno / the last error set) when
// the system cannot say. The one reader of the program's own path.
std::filesystem::path ExecutablePath();
// Folder of the running executable, with a trailing separator ("./" when
// unknown).
std::string ExecutableDir();

class SharedLibrary {
 public:
  SharedLibrary() = default;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  ~SharedLibrary();

  // False with Error() saying why (the loader's own words, naming the file).
  bool Open(const std::string& path);
  // Opens ExecutableDir() + fileName, where the build puts libraries.
  bool OpenBesideExecutable(const std::string& fileName) { return Open(ExecutableDir() + fileName); }
  bool IsOpen() const { return handle_ != nullptr; }
  const std::string& Error() const { return error_; }
  // Unloads the library now (the destructor does it otherwise).
  void Close();
  // The system's handle (HMODULE on Windows), null when not open.
  void* Handle() const { return handle_; }

  // Address of an export, or null.
  void* Find(const char* name) const;
  template <class Fn>
  Fn FindFunction(const char* name) const {
    return reinterpret_cast<Fn>(Find(name));
  }

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace lumacast
