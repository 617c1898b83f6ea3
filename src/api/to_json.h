#pragma once
// The JSON form of every record the routes answer with: one function per
// record, members in their answer order.

#include "host/cpu.h"
#include "host/docker.h"
#include "host/gpu.h"
#include "host/identity.h"
#include "host/memory.h"
#include "host/network.h"
#include "host/processes.h"
#include "host/storage.h"
#include "json/json.h"

namespace hm::api {

json::Value toJson(const std::string& s);
json::Value toJson(const host::MemoryMetrics& m);
json::Value toJson(const host::CoreUsage& c);
json::Value toJson(const host::CPUMetrics& m);
json::Value toJson(const host::StorageMetrics& s);
json::Value toJson(const host::NetworkInterface& n);
json::Value toJson(const host::GPUMetrics& g);
json::Value toJson(const host::DockerStats& d);
json::Value toJson(const host::OSInfo& o);
json::Value toJson(const host::ProcessInfo& p);

// A list of records (or texts) in their order.
template <typename T>
json::Value toJsonList(const std::vector<T>& items) {
    return json::listOf(items, [](const T& item) { return toJson(item); });
}

}  // namespace hm::api
