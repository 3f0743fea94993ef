// The default text form of a double used in log lines, messages, config.ini
// and the preview page: the shortest decimal text that reads back to the same
// value, plain when the decimal exponent lies in -4..5 (0.0001 up to below
// 1,000,000: 117.02331, 0, 25.5), exponent form otherwise with at least two
// exponent digits (5e-05, 1.234567e+06). NaN is "NaN", infinities "+Inf" and
// "-Inf". Pure function, any thread.
#pragma once

#include <cstdint>
#include <string>

namespace velto::util {

std::string FormatFloat(double value);

// A size for people: "512 B", "3.4 KB", "12.0 MB", "1.25 GB" (units of
// 1024, one decimal, two from GB on).
std::string FormatBytes(int64_t bytes);

}  // namespace velto::util
