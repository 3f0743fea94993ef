// JSON forms of the records, as the front end sends and receives them.
//
// Encoding writes every member in field order; absent tables as null.
// Decoding matches members by name: a missing member or null leaves the zero
// value, unknown members are ignored, and a member whose JSON type does not
// fit its field fails with the decoder's reason (e.g. a string for StartLng,
// 18.5 for OriginalLevel).
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "models/api_response.h"
#include "models/task_config.h"
#include "models/task_progress.h"
#include "util/result.h"

namespace velto::models {

using Json = nlohmann::ordered_json;

// `text` with every byte that does not belong to a well-formed UTF-8
// sequence replaced by U+FFFD. JSON carries only UTF-8 and the encoder
// throws on anything else, while texts reach the records from hand-edited
// files (a config.ini saved in GBK), file names and HTTP bodies; every text
// a ToJson writes goes through this.
std::string ValidUtf8(std::string_view text);

Json ToJson(const PreTilesInfo& v);
Json ToJson(const ImageInfo& v);
Json ToJson(const TaskConfig& v);
Json ToJson(const ApiResponse& v);
// Times as RFC 3339 text; a whole Percent as an integer (20, not 20.0); the
// step as its label (`step`) and its code (`stepCode`), and for a step of a
// running cut its number, the number of steps and its unit.
Json ToJson(const TaskProgress& v);

// Each Decode leaves `out` at its zero value for null. `what` names the
// value in the reason (e.g. "TaskConfig.StartLng").
Status Decode(const Json& j, int64_t& out, std::string_view what);
Status Decode(const Json& j, double& out, std::string_view what);
Status Decode(const Json& j, bool& out, std::string_view what);
Status Decode(const Json& j, std::string& out, std::string_view what);
Status Decode(const Json& j, std::map<std::string, std::string>& out, std::string_view what);
Status Decode(const Json& j, PreTilesInfo& out, std::string_view what);
Status Decode(const Json& j, ImageInfo& out, std::string_view what);
Status Decode(const Json& j, TaskConfig& out, std::string_view what);

}  // namespace velto::models
