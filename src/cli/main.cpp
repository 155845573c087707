#include <cstdio>
#include <exception>

#include "cli/program.h"

int main(int argc, char** argv) {
  try {
    return runProgram(argc, argv);
  } catch (const std::exception& error) {  // out of memory or threads: a failure, not a crash
    std::fprintf(stderr, "tolvu: %s\n", error.what());
    return 1;
  }
}
