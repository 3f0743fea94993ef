// The program's entry, shared by the process entries: velto-slice's
// (src/main.cpp) and the test program's (tests/program), which arms the
// test hold first. Takes main's arguments, returns its exit code.
#pragma once

namespace velto {

int RunProgram(int argc, char** argv);

}  // namespace velto
