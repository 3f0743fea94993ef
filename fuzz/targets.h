// What one input is run through, and the checks beyond "no crash":
//
// - ini: ini::Parse, then the value readers on every value.
// - png, jpeg: the whole decode from memory; band by band from memory in
//   bands of a random height, which must agree with it (the same outcome,
//   the same pixels); and, for one input in eight, the same from a file
//   (the header reader too), which must agree as well: the same pixels, or
//   the same kind of failure.
//
// A disagreement is printed and aborts, so the supervisor records it like
// a crash. The outcome's text (digits dropped) tells inputs that took
// different ways through the code apart.
#pragma once

#include <cstdint>
#include <string>

#include "mutator.h"

namespace velto::fuzz {

struct RunContext {
  // A file the image targets may write the input to.
  std::string ScratchPath;
  uint64_t Random = 0;
};

// Returns the outcome's text.
std::string RunInput(Format format, const std::string& input, const RunContext& context);

}  // namespace velto::fuzz
