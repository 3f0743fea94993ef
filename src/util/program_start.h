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

// For a program that shows a window and nothing else: lets go of a console
// that was made for this process alone (on Windows, the console window a
// console program gets when it is started from Explorer, which would stay
// open beside the program's window). A console shared with the shell the
// program was started from is kept, and so are standard streams that are
// files or pipes. Nothing to do on Linux.
void ReleaseOwnConsole();

}  // namespace velto::util
