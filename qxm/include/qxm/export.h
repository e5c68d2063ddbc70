// Export marker for QXM's public surface. Everything else in the library is
// hidden (the build compiles with hidden visibility by default).
#pragma once

#if defined(_WIN32)
#define QXM_API __declspec(dllexport)
#else
#define QXM_API __attribute__((visibility("default")))
#endif

#define QXM_C_API extern "C" QXM_API
