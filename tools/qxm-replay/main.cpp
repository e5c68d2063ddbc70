// qxm-replay: runs motion recordings through libQXM.so as the player does,
// writes the joint poses and pictures, makes synthetic recordings, imports
// MediaPipe landmarks and prints the solver's quality figures.
#include <string>
#include <vector>

#include "cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return qxm_replay::RunCommand(args, stdout, stderr);
}
