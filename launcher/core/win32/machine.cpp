// Windows: the management query, DXGI and the version API.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After windows.h: these rely on its types.
#include <dxgi.h>
#include <oleauto.h>
#include <wbemidl.h>

#include <cwchar>
#include <mutex>

#include "com.h"
#include "lumacast/core/log.h"
#include "lumacast/core/machine.h"

namespace lumacast::core {

namespace {

// Guards adapterNamesOverride, because SetAdapterNames may replace it while AdapterNames reads it.
std::mutex adapterNamesMutex;
// When set, AdapterNames returns this list and does not ask DXGI at all.
std::optional<std::vector<std::string>> adapterNamesOverride;

// The system itself compares its running version against major.minor, with the service pack at
// least 0, instead of reporting a version number.
bool AtLeast(DWORD major, DWORD minor) {
  OSVERSIONINFOEXW want{};
  want.dwOSVersionInfoSize = sizeof want;
  want.dwMajorVersion = major;
  want.dwMinorVersion = minor;
  want.wServicePackMajor = 0;
  ULONGLONG mask = 0;
  mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
  return VerifyVersionInfoW(&want, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask) != FALSE;
}

}  // namespace

// Joins the UUID field of every Win32_ComputerSystemProduct row read through WMI. If creating the
// locator, connecting or querying fails, the result is an empty string. ComScope keeps COM set up
// on this thread for the length of the call.
std::string ProductUuid() {
  ComScope com;
  ComPtr<IWbemLocator> locator;
  if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                              reinterpret_cast<void**>(&locator)))) {
    return {};
  }
  ComPtr<IWbemServices> services;
  BSTR space = SysAllocString(L"ROOT\\CIMV2");
  const HRESULT connected = locator->ConnectServer(space, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services);
  SysFreeString(space);
  if (FAILED(connected)) return {};
  // Sets impersonation on the proxy so that the query runs with the caller's identity; the result
  // of this call is not checked.
  CoSetProxyBlanket(reinterpret_cast<IUnknown*>(services.p), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                    RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
  ComPtr<IEnumWbemClassObject> rows;
  BSTR language = SysAllocString(L"WQL");
  BSTR query = SysAllocString(L"SELECT * FROM Win32_ComputerSystemProduct");
  const HRESULT queried = services->ExecQuery(
      language, query, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, &rows);
  SysFreeString(language);
  SysFreeString(query);
  if (FAILED(queried)) return {};
  std::string uuid;
  for (;;) {
    ComPtr<IWbemClassObject> row;
    ULONG returned = 0;
    // Rows are fetched one at a time, waiting without limit. Anything other than S_OK with one row
    // ends the loop.
    if (rows->Next(static_cast<long>(WBEM_INFINITE), 1, &row, &returned) != S_OK || returned == 0) break;
    VARIANT value;
    VariantInit(&value);
    // Only a non-null string value is added; rows with any other value type are skipped.
    if (SUCCEEDED(row->Get(L"UUID", 0, &value, nullptr, nullptr)) && value.vt == VT_BSTR && value.bstrVal != nullptr) {
      uuid += WideToUtf8(std::wstring(value.bstrVal, SysStringLen(value.bstrVal)));
    }
    VariantClear(&value);
  }
  return uuid;
}

std::vector<std::string> AdapterNames() {
  {
    std::lock_guard guard(adapterNamesMutex);
    // The override is copied out while the lock is held; DXGI enumeration then runs without the
    // lock.
    if (adapterNamesOverride) return *adapterNamesOverride;
  }
  ComPtr<IDXGIFactory1> factory;
  if (FAILED(CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(&factory)))) {
    RaiseError(Where());
  }
  std::vector<std::string> names;
  for (UINT i = 0;; ++i) {
    ComPtr<IDXGIAdapter1> adapter;
    // Indices run from 0 until DXGI reports that none are left. An adapter whose description
    // cannot be read is skipped and does not end the loop.
    if (factory->EnumAdapters1(i, &adapter) == DXGI_ERROR_NOT_FOUND) break;
    DXGI_ADAPTER_DESC1 desc{};
    if (adapter.p == nullptr || FAILED(adapter->GetDesc1(&desc))) continue;
    // Description is a fixed array of 128 wide characters, and wcsnlen stops at its end if it has
    // no terminator.
    names.push_back(WideToUtf8(std::wstring(desc.Description, wcsnlen(desc.Description, 128))));
  }
  return names;
}

void SetAdapterNames(std::optional<std::vector<std::string>> names) {
  std::lock_guard guard(adapterNamesMutex);
  // Passing nullopt clears the override, so real enumeration takes over again.
  adapterNamesOverride = std::move(names);
}

// The checks run from the highest version down, and the first match wins. Version 6.3 fails
// AtLeast(10, 0), passes AtLeast(6, 2), and returns 2; anything below 6.1 returns 0.
int OsVersionClass() {
  if (AtLeast(10, 0)) return 3;
  if (AtLeast(6, 2)) return 2;
  if (AtLeast(6, 1)) return 1;
  return 0;
}

uint64_t MillisecondsSinceBoot() {
  return GetTickCount64();
}

}  // namespace lumacast::core
