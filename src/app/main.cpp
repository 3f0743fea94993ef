// Process entry of velto-slice.
#include "app/command_line.h"

int main(int argc, char** argv) { return velto::app::RunCommandLine(argc, argv); }
