#pragma once
// process_* series of the service itself, as every Prometheus client
// library exports them: CPU time, memory, descriptors, start time.

#include "metrics/families.h"

namespace hm::metrics {

// Reads /proc/self; adds nothing it cannot read.
void collectProcess(Families& out);

}  // namespace hm::metrics
