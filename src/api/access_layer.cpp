// The web configuration's part of the chain. Apart from routes.cpp: only a
// service started with a file runs it, so its code lies after the serving
// core (see CMakeLists.txt).

#include "api/routes.h"

namespace hm::api {

AccessLayer accessLayer(access::Module& module, Redaction& redaction) {
    AccessLayer layer;
    layer.guard = [&module](http::Handler next) { return module.guard(std::move(next)); };
    layer.mayBlock = [&module](const http::Request& r) { return module.mayBlock(r); };
    layer.transport = module.transport();
    module.watch([&redaction](const access::AnswerRules& rules) {
        redaction.processArguments = rules.redactProcessArguments;
        redaction.systemLogs = rules.redactSystemLogs;
    });
    return layer;
}

}  // namespace hm::api
