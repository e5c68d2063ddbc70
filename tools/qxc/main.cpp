#include <iostream>

#include "qxc_tool.h"

int main(int argc, char** argv) { return qxc::RunTool(argc, argv, std::cerr); }
