// setup.exe, the Windows GUI program: its arguments as UTF-8 for the main
// flow.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>
#include <vector>

#include <lumacast/core/environment.h>

#include "../setup_main.h"

namespace core = lumacast::core;
namespace program = lumacast::program;

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  std::vector<std::string> args = core::ProgramArguments(0, nullptr);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return program::SetupMain(static_cast<int>(args.size()), argv.data());
}
