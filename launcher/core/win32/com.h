// COM for the Windows files that query the system through it.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <string>

namespace lumacast::core {

// A COM interface pointer released when it goes.
template <typename T>
struct ComPtr {
  T* p = nullptr;
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (p != nullptr) p->Release();
  }
  T* operator->() const { return p; }
  T** operator&() { return &p; }
};

// COM for the calling thread for as long as the object lives; a thread that
// already has it in another model keeps that one.
struct ComScope {
  HRESULT result;
  ComScope() : result(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComScope() {
    if (SUCCEEDED(result)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
};

inline std::string HresultText(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(result));
  return text;
}

}  // namespace lumacast::core
