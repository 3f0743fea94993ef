/*
 * Returns the arguments after the program's own name; with argc 0 the range is empty.
 */
#include "util/program_start.h"

namespace velto::util {

std::vector<std::string> StartProgram(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void ReleaseOwnConsole() {}

}  // namespace velto::util
