// The shape of one bound operation: a handler from the JSON array of
// positional arguments to the JSON result, or the error text the caller sees.
// Every transport (desktop window, browser mode, command line) calls the same
// handlers.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "models/json_codec.h"
#include "util/result.h"

namespace velto::app {

using Json = models::Json;
using Handler = std::function<Result<Json>(const Json& args)>;
using OperationTable = std::map<std::string, Handler, std::less<>>;

}  // namespace velto::app
