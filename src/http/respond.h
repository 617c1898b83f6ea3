#pragma once

#include "http/types.h"
#include "json/json.h"

namespace hm::http {

// The top-level object of every answer.
using Envelope = json::Object;

// The one way a handler answers: the whole document is encoded before any
// byte is sent. A document that cannot be encoded (NaN, an infinity) is
// logged as "write json error: ..." and answered with status 500 and
// {"error":"failed to encode response"} instead of an empty 200.
void respondJSON(ResponseWriter& w, int status, const Envelope& body);

}  // namespace hm::http
