/*
 * Hands out the version text the build supplies through a macro.
 */
#include "util/version.h"

#include "velto_version.h"

namespace velto::util {

std::string_view VersionText() { return VELTO_SLICE_VERSION_TEXT; }

}  // namespace velto::util
