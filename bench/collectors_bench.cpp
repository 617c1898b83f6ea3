// Costs of the hot functions on this machine: the JSON writer, the memory
// reader, one run of a trivial program, and each part of the system summary
// measured alone (so the summary's own overhead shows next to them).

#include <benchmark/benchmark.h>

#include <cmath>

#include "host/command.h"
#include "host/disk.h"
#include "host/identity.h"
#include "host/logs.h"
#include "host/memory.h"
#include "host/network.h"
#include "host/packages.h"
#include "host/processes.h"
#include "host/summary.h"
#include "host/temperature.h"
#include "api/compress.h"
#include "json/json.h"
#include "metrics/exposition.h"

namespace {

using hm::host::Host;

// DoNotOptimize keeps each result alive so the read is not dropped as unused.
void BM_ReadMemory(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(hm::host::readMemory(Host::real()));
}
BENCHMARK(BM_ReadMemory);

void BM_EncodeMemoryEnvelope(benchmark::State& state) {
    using namespace hm::json;
    // A fixed envelope shaped like the memory answer, built once outside the loop, so only
    // encoding is timed.
    const Object env{{"data", Record{{{"totalBytes", uint64_t{25275953152}},
                                      {"usedBytes", uint64_t{364630016}},
                                      {"freeBytes", uint64_t{24911323136}},
                                      {"usedPercent", 1.44}}}}};
    std::string out, err;
    for (auto _ : state) {
        // Clearing keeps the buffer's capacity, so the output does not grow across iterations and
        // later ones do not allocate.
        out.clear();
        benchmark::DoNotOptimize(encode(env, out, err));
    }
}
BENCHMARK(BM_EncodeMemoryEnvelope);

void BM_RunCommandTrivial(benchmark::State& state) {
    for (auto _ : state) {
        // Runs "true" with no arguments; a failed run marks the benchmark as errored instead of
        // reporting a time.
        auto r = hm::host::runCommand(Host::real(), "true", {});
        if (!r.ok) state.SkipWithError("true failed");
    }
}
// Five repetitions reported only as aggregates (mean, median, deviation), since the cost of
// starting a program varies from run to run.
BENCHMARK(BM_RunCommandTrivial)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The parts of the system summary, each alone.
void BM_Part_countProcesses(benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(hm::host::countProcesses(Host::real()));
}
void BM_Part_countPackages(benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(hm::host::countPackages(Host::real()));
}
void BM_Part_readSystemTemperature(benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(hm::host::readSystemTemperature(Host::real()));
}
void BM_Part_readDiskSpeed(benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(hm::host::readDiskSpeed(Host::real()));
}
void BM_Part_readTopProcesses(benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(hm::host::readTopProcesses(Host::real()));
}
void BM_Part_readSystemLogs(benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(hm::host::readSystemLogs(10, Host::real()));
}
// The three identity reads are timed together as one part.
void BM_Part_identity(benchmark::State& s) {
    for (auto _ : s) {
        benchmark::DoNotOptimize(hm::host::readHostname(Host::real()));
        benchmark::DoNotOptimize(hm::host::readOSInfo(Host::real()));
        benchmark::DoNotOptimize(hm::host::readUptime(Host::real()));
    }
}
void BM_Part_readNetworkInterfaces(benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(hm::host::readNetworkInterfaces(Host::real()));
}
// Each part has a fixed iteration count instead of one the library chooses; readDiskSpeed runs the
// fewest, 3.
BENCHMARK(BM_Part_countProcesses)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Part_countPackages)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Part_readSystemTemperature)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Part_readDiskSpeed)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Part_readTopProcesses)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Part_readSystemLogs)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Part_identity)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Part_readNetworkInterfaces)->Unit(benchmark::kMillisecond)->Iterations(5);

// One /metrics answer in its parts: reading and assembling the families,
// writing the text, compressing it; and the whole.
void BM_ScrapeCollect(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(hm::metrics::collect(Host::real()));
}
BENCHMARK(BM_ScrapeCollect)->Unit(benchmark::kMicrosecond);

void BM_ScrapeSerialize(benchmark::State& state) {
    // The families are collected once before the loop, so only writing the text is timed.
    const auto families = hm::metrics::collect(Host::real());
    for (auto _ : state) benchmark::DoNotOptimize(hm::metrics::serialize(families));
}
BENCHMARK(BM_ScrapeSerialize)->Unit(benchmark::kMicrosecond);

void BM_ScrapeGzip(benchmark::State& state) {
    // Scraped once; the bytes-processed figure turns the time into a throughput over the text's
    // size.
    const std::string text = hm::metrics::scrape(Host::real());
    for (auto _ : state) benchmark::DoNotOptimize(hm::api::gzip(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ScrapeGzip)->Unit(benchmark::kMicrosecond);

void BM_Scrape(benchmark::State& state) {
    // The whole answer, scraped and compressed on each iteration, to set against the sum of the
    // three parts above.
    for (auto _ : state)
        benchmark::DoNotOptimize(hm::api::gzip(hm::metrics::scrape(Host::real())));
}
BENCHMARK(BM_Scrape)->Unit(benchmark::kMicrosecond);

}  // namespace

// Supplies main, which parses the benchmark flags and runs every registered benchmark.
BENCHMARK_MAIN();
