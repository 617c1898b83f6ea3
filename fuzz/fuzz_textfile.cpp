// A textfile as any program may leave it: the text-format parser called
// directly on the bytes, then the textfile collector reading them from a
// file of its directory, through the whole exposition. Whatever the file
// holds, the scrape's text must be valid exposition format: it is read back
// by the same parser (which follows the Prometheus clients' rules) and must
// be accepted.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "metrics/exposition.h"
#include "metrics/settings.h"
#include "metrics/text_format.h"

namespace {

const std::string& directory() {
    static const std::string dir = [] {
        std::string d = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
        d += "/hostmon-fuzz-textfile-XXXXXX";
        if (mkdtemp(d.data()) == nullptr) __builtin_trap();
        return d;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)hm::metrics::parseTextFormat(text);

    {
        std::ofstream out(directory() + "/input.prom", std::ios::binary | std::ios::trunc);
        out << text;
    }
    static const hm::metrics::Settings settings = [] {
        hm::metrics::Settings s;
        s.enabled = {"textfile"};
        s.textfileDirectory = directory();
        s.exporterMetrics = false;
        return s;
    }();
    hm::host::Host host;
    const std::string exposition = hm::metrics::scrape(host, settings);
    const auto reread = hm::metrics::parseTextFormat(exposition);
    if (!reread.error.empty()) {
        std::fprintf(stderr, "the exposition does not parse: %s\n%s\n", reread.error.c_str(),
                     exposition.c_str());
        __builtin_trap();
    }
    return 0;
}
