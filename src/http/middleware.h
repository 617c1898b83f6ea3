#pragma once
// The two layers every request passes: the request log around the
// cross-origin layer around the router.

#include "http/types.h"

namespace hm::http {

// Answers preflight requests (method exactly "OPTIONS") with 204 and puts the
// three cross-origin headers on every answer.
Handler corsMiddleware(Handler next);

// Writes "METHOD PATH ELAPSED" once the inner layers have returned.
Handler loggingMiddleware(Handler next);

}  // namespace hm::http
