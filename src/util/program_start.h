// What the process entry does first on every system: the standard streams
// made ready for UTF-8 text (on Windows: the console's code page set to
// UTF-8 and the streams switched to binary, so that "\n" stays "\n" in
// output a program reads), and the arguments as UTF-8 (on Windows read as
// UTF-16 from the system, never through the ANSI code page).
#pragma once

#include <string>
#include <vector>

namespace velto::util {

// The arguments without the program's own name.
std::vector<std::string> StartProgram(int argc, char** argv);

}  // namespace velto::util
