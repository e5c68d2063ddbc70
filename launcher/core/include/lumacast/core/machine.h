// What the login tells the service about the machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumacast::core {

// The machine's product UUID (the management query's "UUID"). POSIX:
// /sys/class/dmi/id/product_uuid when readable, else /etc/machine-id; empty
// when neither can be read.
std::string ProductUuid();

// Descriptions of the graphics adapters in enumeration order. POSIX: the
// model names NVIDIA's driver publishes, then "<driver> <vendor>:<device>"
// for other DRM cards. SetAdapterNames replaces the answer (tests); nullopt
// restores the system's.
std::vector<std::string> AdapterNames();
void SetAdapterNames(std::optional<std::vector<std::string>> names);

// The Windows version class of the login request: 3 for Windows 10.0 or
// later, 2 for 6.2, 1 for 6.1, else 0. POSIX reports 3: the engine classes
// the service hands out for it are the ones of current systems.
int OsVersionClass();

// Milliseconds since the system started (the 64-bit tick count).
uint64_t MillisecondsSinceBoot();

}  // namespace lumacast::core
