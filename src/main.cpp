// Process entry of velto-slice.
#include "program.h"

int main(int argc, char** argv) { return velto::RunProgram(argc, argv); }
