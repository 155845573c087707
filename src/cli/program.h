#pragma once

namespace tolvu {

// The `tolvu` program: a client of the pipeline and the preview provider, like any embedder.

// Reads the command line, renders every FILE and writes the pages; returns the exit status:
// 0 success, 1 a file could not be read or written, 2 a usage error.
int runProgram(int argc, char** argv);

}  // namespace tolvu
