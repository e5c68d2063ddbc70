// lumacast-release SRC_DIR OUT_DIR: makes an update release of a folder.
#include <cstdio>
#include <exception>
#include <string>

#include "lumacast/release/release.h"

namespace {

constexpr const char* kUsage =
    "usage: lumacast-release [options] SRC_DIR OUT_DIR\n"
    "\n"
    "Writes OUT_DIR/manifest.json and the content objects for every file under\n"
    "SRC_DIR. Serve OUT_DIR with any static HTTPS server (or lumacast-devserver):\n"
    "the manifest URL is <base>/manifest.json and the content URL is <base>.\n"
    "Name the launcher setup.exe; it is installed as launcher.exe.\n"
    "\n"
    "  --unchecked NAME  an existing file NAME of the right size is kept without\n"
    "                    reading it (\"check\": false); NAME as in the manifest,\n"
    "                    folders separated by backslashes; repeatable\n"
    "  --no-compress     publish every object uncompressed\n";

}  // namespace

int main(int argc, char** argv) {
  lumacast::release::ReleaseOptions options;
  std::string dirs[2];
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--no-compress") {
      options.compress = false;
    } else if (arg == "--unchecked" && i + 1 < argc) {
      options.unchecked.insert(argv[++i]);
    } else if ((!arg.empty() && arg[0] == '-') || count == 2) {
      std::fprintf(stderr, "lumacast-release: unexpected argument %s\n\n%s", arg.c_str(), kUsage);
      return 2;
    } else {
      dirs[count++] = arg;
    }
  }
  if (count != 2) {
    std::fprintf(stderr, "lumacast-release: SRC_DIR and OUT_DIR are needed\n\n%s", kUsage);
    return 2;
  }
  try {
    const lumacast::release::ReleaseSummary summary = lumacast::release::BuildRelease(dirs[0], dirs[1], options);
    std::printf("%d files, %llu bytes; %d compressed; %llu bytes to serve; manifest %s/manifest.json\n",
                summary.files, static_cast<unsigned long long>(summary.bytes), summary.compressed,
                static_cast<unsigned long long>(summary.objectBytes), dirs[1].c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "lumacast-release: %s\n", error.what());
    return 1;
  }
  return 0;
}
