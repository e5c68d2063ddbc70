// The updater tests' service: a release folder served over HTTPS on
// loopback, with the launcher pointed at it.
#pragma once

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include <lumacast/devserver/service.h>
#include <lumacast/core/files.h>
#include <lumacast/core/http.h>
#include <lumacast/core/installer.h>

namespace lumacast::core::testing {

// `count` bytes of noise, the same for the same seed.
inline std::string RandomBytes(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Starts the service and sets the CA bundle, the manifest URL and the
// content base the passes read.
inline std::unique_ptr<devserver::DevService> ServeRelease(devserver::ServiceOptions options) {
  options.keepAliveSeconds = 1;  // stopping waits for the client's idle connection
  auto service = std::make_unique<devserver::DevService>(options);
  service->Start();
  SetCaBundle(service->CaFile().string());
  metaUrl = service->Origin() + "/manifest.json";
  cdnBase = service->Origin();
  return service;
}

// The same for a release folder with its CA in `stateDir`, and faults.
inline std::unique_ptr<devserver::DevService> ServeRelease(const std::filesystem::path& releaseDir,
                                                           const std::filesystem::path& stateDir,
                                                           devserver::ContentFaults faults = {}) {
  devserver::ServiceOptions options;
  options.releaseDir = releaseDir;
  options.stateDir = stateDir;
  options.faults = std::move(faults);
  return ServeRelease(std::move(options));
}

// An installer for `root` with its staging folder made.
inline std::unique_ptr<Installer> NewInstaller(const std::filesystem::path& root) {
  auto installer = MakeInstaller(root, "", {});
  EXPECT_EQ(MakeDirs(installer->tmpDir), 0);
  return installer;
}

}  // namespace lumacast::core::testing
