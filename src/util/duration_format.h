// The text form of an elapsed time used in log lines ("耗时：%s"): hours,
// minutes and seconds with unit letters, hours only from one hour up and
// minutes only from one minute up, seconds with up to nine decimals and no
// trailing zeros (1h0m5s, 2m3.25s, 42.125s); under one second in ms, µs or
// ns the same way (850.5ms, 12µs, 7ns); zero is 0s; negative values get a
// leading minus. Pure function, any thread.
#pragma once

#include <chrono>
#include <string>

namespace velto::util {

std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace velto::util
