// HTTP GET that never fails: the outcome, failures included, is an
// ApiResponse. 10-second limit on the whole exchange; only http and https.
// Safe to call from any thread.
#pragma once

#include <map>
#include <string>

#include "models/api_response.h"

namespace velto::net {

// Header names are put in canonical form (Content-Type); when two names meet
// in that form, one value is sent. A name that is no HTTP token, or a value
// holding a control character other than TAB, fails the request (500,
// "请求失败: ...") rather than reach the wire.
models::ApiResponse Get(const std::string& url, const std::map<std::string, std::string>& headers);

// "content-TYPE" -> "Content-Type".
std::string CanonicalHeaderName(const std::string& name);

}  // namespace velto::net
