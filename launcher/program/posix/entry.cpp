/*
 * Calls UseDisplayDialogs first, then hands argc/argv to SetupMain and returns its exit code when
 * SetupMain returns.
 */
#include <lumacast/window/window_system.h>

#include "../setup_main.h"

int main(int argc, char** argv) {
  lumacast::window::UseDisplayDialogs();
  return lumacast::program::SetupMain(argc, argv);
}
