// The text of progress.json and its lenient reading.
//
// EncodeProgressFile writes the record the way the front end and older
// files expect, byte for byte: one JSON object, two-space indent, keys in
// field order, ": " after each key, no newline after the closing brace;
// text as UTF-8 with non-ASCII left as is, while <, >, & (and U+2028,
// U+2029) are escaped as \u003c, \u003e, \u0026; Percent as the shortest
// decimal that reads back to the same value (20, 63.5, 1e-7, 1e+21); times
// as RFC 3339 local time with offset and up to nine fraction digits, or
// 0001-01-01T00:00:00Z when unset; logs null when empty; earlierMs only
// when it is above 0; the step as its label (`step`, as ever) and, after
// every other key, its code (`stepCode`, models/cut_step.h).
//
// DecodeProgressFile never fails: text that is not one valid JSON object
// gives an empty record; a member whose value does not fit its field is
// skipped; a time that cannot be read ends decoding there (members after it
// keep their zero values). Keys match regardless of ASCII letter case.
// `logs` is not read. The step is the one `stepCode` names; a record
// without one (written by an earlier version) or with a code of no step
// is read by its `step` label. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

#include "models/task_progress.h"
#include "util/result.h"

namespace velto::logic {

// Fails only for a Percent that is NaN or infinite.
Result<std::string> EncodeProgressFile(const models::TaskProgress& record);

models::TaskProgress DecodeProgressFile(std::string_view text);

// `value` as a JSON string literal with the escapes described above.
std::string QuoteJsonString(std::string_view value);

}  // namespace velto::logic
