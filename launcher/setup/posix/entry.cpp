/*
 * POSIX entry: passes argv to SetupMain with the window runner.
 */
#include <lumacast/window/window_host.h>

#include "../setup_main.h"

int main(int argc, char** argv) {
  return lumacast::launcher::SetupMain(argc, argv, &lumacast::launcher::RunWindow);
}
