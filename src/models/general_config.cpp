/*
 * Defines the single GlobalConfig, which stays zero until start-up fills it.
 */
#include "models/general_config.h"

namespace velto::models {

GeneralConfig GlobalConfig{};

}  // namespace velto::models
