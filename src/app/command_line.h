// The command line of velto-slice:
//   velto-slice [--content-server URL] <command> ...
//     the option (before the command) sets the content server's base
//     address; it wins over VELTO_SLICE_CONTENT_SERVER.
//   velto-slice call <Operation> [<json-arg> ...]
//     runs one operation in-process; the JSON result (null for none) is the
//     only thing on standard output (exit 0), or the error text goes to
//     standard error (exit 1). Console lines go to standard error here.
#pragma once

namespace velto::app {

int RunCommandLine(int argc, char** argv);

}  // namespace velto::app
