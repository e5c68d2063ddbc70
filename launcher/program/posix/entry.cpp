#include <lumacast/window/window_system.h>

#include "../setup_main.h"

int main(int argc, char** argv) {
  lumacast::launcher::UseDisplayDialogs();
  return lumacast::launcher::SetupMain(argc, argv);
}
