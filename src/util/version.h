// The program's version as users see it ("1.0 beta1"), from the project's
// version in CMakeLists.txt, the one place it is set.
#pragma once

#include <string_view>

namespace velto::util {

std::string_view VersionText();

}  // namespace velto::util
