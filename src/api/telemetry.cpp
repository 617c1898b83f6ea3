/*
 * Serves the telemetry path. telemetryHandler counts each scrape against the concurrency limit on
 * the calling thread, then passes it to the sharedAnswers wrapper, which runs scrape on a
 * collection thread; concurrent scrapes of the same kind share one collection. scrape reads
 * collect[] and exclude[] through collectorQuery, collects and serializes the families, adds the
 * exporter's own series when the settings ask, and gzips when the client accepts it. The
 * process-wide figures (scrapes in flight, answers by status, gathering errors) are written by the
 * handler and by scrape, and each later scrape reads them back as promhttp_* series.
 */
#include "api/telemetry.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "api/compress.h"
#include "api/requests.h"
#include "api/shared_answers.h"
#include "api/source_health.h"
#include "http/path.h"
#include "log/log.h"
#include "metrics/exposition.h"

namespace hm::api {

// One instance for the process, built on first use; the default arguments of routeTable and
// makeRouter bind references to it, and handlers keep those references.
const Telemetry& Telemetry::defaults() {
    static const Telemetry t;
    return t;
}

namespace {

// '+' as a space, then %XX; nullopt when an escape is malformed.
std::optional<std::string> queryDecode(std::string_view s) {
    // The '+' signs are turned into spaces before percent-decoding, so an escaped plus survives as
    // a plus: "a+b%2Bc" becomes "a b+c".
    std::string spaced(s);
    for (char& c : spaced) {
        if (c == '+') c = ' ';
    }
    return http::percentDecode(spaced);
}

// What promhttp counts of the telemetry path, process-wide.
struct HandlerFigures {
    // Raised before the limit is checked, so it can briefly read one past the limit while a
    // refused scrape undoes its own increment.
    std::atomic<int> inFlight{0};
    std::mutex mutex;
    // Seeded at zero so the 200, 500 and 503 series appear from the first scrape; any other code
    // gets its entry when count first meets it, and the map keeps the codes sorted.
    std::map<int, double> byCode{{200, 0}, {500, 0}, {503, 0}};
    std::atomic<uint64_t> gatheringErrors{0};

    void count(int code) {
        std::lock_guard lock(mutex);
        byCode[code]++;
    }
};

HandlerFigures& figures() {
    static HandlerFigures f;
    return f;
}

// The series about the service itself that the node exporter has under
// promhttp_ and its build information.
void exporterFamilies(std::vector<prometheus::MetricFamily>& out) {
    HandlerFigures& f = figures();
    using prometheus::MetricType;
    {
        prometheus::MetricFamily errors{
            "promhttp_metric_handler_errors_total",
            "Total number of internal errors encountered by the promhttp metric handler.",
            MetricType::Counter,
            {}};
        // The encoding cause is a constant 0; only the gathering cause grows, from the errors that
        // scrape adds up across scrapes.
        for (const auto& [cause, value] :
             {std::pair{"encoding", 0.0},
              std::pair{"gathering", static_cast<double>(f.gatheringErrors.load())}}) {
            auto& m = errors.metric.emplace_back();
            m.label = {{"cause", cause}};
            m.counter.value = value;
        }
        out.push_back(std::move(errors));
    }
    {
        prometheus::MetricFamily inFlight{"promhttp_metric_handler_requests_in_flight",
                                          "Current number of scrapes being served.",
                                          MetricType::Gauge,
                                          {}};
        inFlight.metric.emplace_back().gauge.value = f.inFlight.load();
        out.push_back(std::move(inFlight));
    }
    {
        prometheus::MetricFamily total{"promhttp_metric_handler_requests_total",
                                       "Total number of scrapes by HTTP status code.",
                                       MetricType::Counter,
                                       {}};
        // Held while byCode is read, because count, called when another scrape's answer completes,
        // may insert into the map at the same time.
        std::lock_guard lock(f.mutex);
        for (const auto& [code, value] : f.byCode) {
            auto& m = total.metric.emplace_back();
            m.label = {{"code", std::to_string(code)}};
            m.counter.value = value;
        }
        out.push_back(std::move(total));
    }
    {
        prometheus::MetricFamily build{
            "hostmon_build_info",
            "A metric with a constant '1' value labeled by the version of hostmon.",
            MetricType::Gauge,
            {}};
        auto& m = build.metric.emplace_back();
        m.label = {{"version", HOSTMON_VERSION}};
        m.gauge.value = 1;
        out.push_back(std::move(build));
    }
}

void plainText(http::ResponseWriter& w, int status, const std::string& text) {
    w.header().set("Content-Type", "text/plain; charset=utf-8");
    w.header().set("X-Content-Type-Options", "nosniff");
    w.writeHeader(status);
    w.write(text);
}

// One scrape, on its collection thread.
void scrape(http::ResponseWriter& w, const http::Request& r, const host::Host& h,
            const metrics::Settings& settings) {
    // Parsed again here, on the collection thread. The variant function in telemetryHandler parses
    // the same query on the I/O thread to choose the flight.
    const CollectorQuery query = collectorQuery(r.rawQuery);
    std::string error;
    const auto chosen = metrics::selectCollectors(settings, query.collect, query.exclude, error);
    // selectCollectors fills error when the chosen names cannot be served, and the scrape ends
    // with a 400 carrying that text.
    if (!chosen) {
        // The node exporter's words, as it writes them (no line end).
        plainText(w, 400, error);
        return;
    }
    metrics::ScrapeNotes notes;
    auto families = metrics::collect(h, settings, &*chosen, &notes);
    for (const auto& line : notes.lines) log::print(line);
    // Added to the process-wide total, which the
    // promhttp_metric_handler_errors_total{cause="gathering"} series reports.
    figures().gatheringErrors += notes.gatheringErrors;
    // With exporterMetrics off, only the collectors' own families are served.
    if (settings.exporterMetrics) {
        exporterFamilies(families);
        for (auto& f : requestStats().collect()) families.push_back(std::move(f));
        for (auto& f : sourceFamilies()) families.push_back(std::move(f));
    }
    std::string text = metrics::serialize(families);
    w.header().set("Content-Type", metrics::kContentType);
    w.header().set("Vary", "Accept-Encoding");
    // Vary is set in both cases. If gzip fails, the plain text goes out with no Content-Encoding.
    // Because the variant splits flights on acceptsGzip, every waiter sharing this answer asked
    // for the same encoding.
    if (acceptsGzip(r.acceptEncoding)) {
        if (auto packed = gzip(text)) {
            w.header().set("Content-Encoding", "gzip");
            text = std::move(*packed);
        }
    }
    w.writeHeader(200);
    w.mutableBody() = std::move(text);
}

}  // namespace

// Example: "collect[]=cpu&exclude[]=disk+io&a;b=1" gives collect {"cpu"} and exclude {"disk io"};
// the third pair holds ';' and is passed over. A pair with no '=' gets an empty value, so a bare
// "collect[]" adds "".
CollectorQuery collectorQuery(std::string_view raw) {
    CollectorQuery out;
    while (!raw.empty()) {
        const size_t amp = raw.find('&');
        const std::string_view pair = raw.substr(0, amp);
        raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
        // Empty pairs, as in "a=1&&b=2" or a trailing '&', are skipped.
        if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
        const size_t eq = pair.find('=');
        const auto key = queryDecode(pair.substr(0, eq));
        const auto value =
            queryDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        if (!key || !value) continue;
        if (*key == "collect[]") out.collect.push_back(*value);
        if (*key == "exclude[]") out.exclude.push_back(*value);
    }
    return out;
}

// The settings are dereferenced once, here. The collect lambda captures h and the settings by
// reference, so both must outlive the handler.
[[gnu::cold]] http::Handler telemetryHandler(const host::Host& h, const Telemetry& telemetry) {
    const metrics::Settings& settings = *telemetry.settings;
    // Scrapes in flight that ask for the same thing share one collection
    // (compressed and plain apart); one that chooses its collectors
    // collects alone.
    http::Handler collect = sharedAnswers(
        [&h, &settings](http::ResponseWriter& w, const http::Request& r) {
            scrape(w, r, h, settings);
        },
        [](const http::Request& r) {
            const CollectorQuery q = collectorQuery(r.rawQuery);
            // A query that names collectors gets -1 and collects alone. Otherwise gzip scrapes
            // share flight 1 and plain ones flight 0: three plain scrapes at once cost one
            // collection.
            if (!q.collect.empty() || !q.exclude.empty()) return -1;
            return acceptsGzip(r.acceptEncoding) ? 1 : 0;
        });
    const int limit = telemetry.maxRequests;
    return [collect = std::move(collect), limit](http::ResponseWriter& w, const http::Request& r) {
        HandlerFigures& f = figures();
        // With limit 40, the scrape that finds 40 already in flight is refused and undoes its
        // increment. With limit 0 the second test fails, so nothing is refused, yet the count is
        // still kept.
        if (f.inFlight.fetch_add(1) >= limit && limit > 0) {
            f.inFlight--;
            plainText(w, 503,
                      "Limit of concurrent requests reached (" + std::to_string(limit) +
                          "), try again later.\n");
            f.count(503);
            return;
        }
        // The scrape stays in flight until its answer is complete, or its
        // request is gone (the layers' functions are then dropped uncalled).
        struct Slot {
            ~Slot() { figures().inFlight--; }
        };
        // Slot's destructor gives the in-flight place back. It runs when the last copy of the
        // whenComplete callback goes, either after the answer completes or when the request is
        // dropped uncalled.
        std::shared_ptr<Slot> slot;
        try {
            slot = std::make_shared<Slot>();
        } catch (...) {
            // No Slot exists to undo the increment, so it is undone here before the failure goes
            // on.
            f.inFlight--;
            throw;
        }
        collect(w, r);
        // Counted by the final status once the answer is complete, so a scrape still running is
        // not yet in byCode.
        w.whenComplete([slot](http::ResponseWriter& done) { figures().count(done.status()); });
    };
}

}  // namespace hm::api
