// Loads the built QXM library by path (next to the test program) and looks
// up its plain exports, as a host would.
#pragma once

#include <string>

class QxmLibrary {
 public:
  // The library of the running test's folder, loaded once per process.
  static QxmLibrary& Get();

  bool Loaded() const { return handle_ != nullptr; }
  const std::string& Error() const { return error_; }
  // Null when the library is not loaded or lacks the export.
  void* Find(const char* name) const;

  template <class Fn>
  Fn Export(const char* name) const {
    return reinterpret_cast<Fn>(Find(name));
  }

 private:
  QxmLibrary();
  void* handle_ = nullptr;
  std::string error_;
};
