// Series that other programs leave in the textfile directory (cron jobs,
// Debian's collector timers), read at each scrape as the node exporter
// reads them: every *.prom file in name order, a file that does not parse
// or that carries timestamps left out whole, families of one name merged
// across files. Beyond the node exporter, a file that is not a regular one
// (a FIFO, a device, a directory) or is larger than the settings allow is
// never opened for reading or read past the limit: it is an error, so a
// scrape can neither block on it nor swell with it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <unordered_set>

#include "host/files.h"
#include "host/unique_fd.h"
#include "metrics/node/collectors.h"
#include "metrics/text_format.h"

namespace hm::metrics {
namespace {

struct FileRead {
    std::string text;
    double mtime = 0;
    std::string error;  // why the file was not read; empty when it was
};

// A textfile read whole, within the limit, never blocking.
FileRead readTextfile(int dirFd, const std::string& name, size_t limit) {
    FileRead out;
    struct stat st {};
    // Stat before opening: opening a FIFO or a tape device has effects of
    // its own (it waits for a writer, or rewinds).
    if (fstatat(dirFd, name.c_str(), &st, 0) != 0) {
        out.error = std::strerror(errno);
        return out;
    }
    if (!S_ISREG(st.st_mode)) {
        out.error = "not a regular file";
        return out;
    }
    if (static_cast<uint64_t>(st.st_size) > limit) {
        out.error = "larger than " + std::to_string(limit) + " bytes";
        return out;
    }
    const host::UniqueFd fd(
        openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        out.error = std::strerror(errno);
        return out;
    }
    // Replaced between the two looks: what was opened counts.
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        out.error = "not a regular file";
        return out;
    }
    out.mtime = static_cast<double>(st.st_mtim.tv_sec);
    out.text.resize(std::min<size_t>(static_cast<size_t>(st.st_size), limit) + 1);
    size_t have = 0;
    for (;;) {
        if (have == out.text.size()) {
            if (have > limit) break;
            out.text.resize(std::min(out.text.size() * 2, limit + 1));
        }
        const ssize_t n = ::read(fd.get(), out.text.data() + have, out.text.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            out.error = std::strerror(errno);
            break;
        }
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    if (out.error.empty() && have > limit) {
        out.error = "grew past " + std::to_string(limit) + " bytes while read";
    }
    out.text.resize(out.error.empty() ? have : 0);
    return out;
}

// One family merged across the files that hold it.
struct Merged {
    std::optional<std::string> help;
    prometheus::MetricType type;
    std::vector<std::string> files;
    std::vector<prometheus::ClientMetric> metrics;
    std::unordered_set<std::string> seen;  // label sets, each as one key
};

std::string joinedPath(const std::string& dir, const std::string& name) {
    std::string out = dir;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    if (out != "/") out += '/';
    return out + name;
}

prometheus::ClientMetric toClientMetric(const TextMetric& m, prometheus::MetricType type,
                                        Labels labels) {
    prometheus::ClientMetric out;
    out.label = std::move(labels);
    switch (type) {
        case prometheus::MetricType::Counter: out.counter.value = m.value; break;
        case prometheus::MetricType::Gauge: out.gauge.value = m.value; break;
        case prometheus::MetricType::Summary: {
            out.summary.sample_count = m.count;
            out.summary.sample_sum = m.sum;
            std::map<double, double> points;
            for (const auto& p : m.points) points[p.first] = p.second;  // the last one counts
            for (const auto& [q, v] : points) out.summary.quantile.push_back({q, v});
            break;
        }
        case prometheus::MetricType::Histogram: {
            out.histogram.sample_count = m.count;
            out.histogram.sample_sum = m.sum;
            std::map<double, double> buckets;
            for (const auto& p : m.points) buckets[p.first] = p.second;
            // Every histogram ends with the +Inf bucket, which holds all.
            if (buckets.empty() || !std::isinf(buckets.rbegin()->first) ||
                buckets.rbegin()->first < 0) {
                buckets[HUGE_VAL] = static_cast<double>(m.count);
            }
            for (const auto& [le, c] : buckets) {
                out.histogram.bucket.push_back(
                    {c > 0 ? static_cast<uint64_t>(c) : 0, le});
            }
            break;
        }
        default: out.untyped.value = m.value; break;
    }
    return out;
}

// Problems already logged, by file: a problem is logged when it starts or
// changes, and its end when the file reads again.
struct Logged {
    std::mutex mutex;
    std::map<std::string, std::string> problems;
};

Logged& logged() {
    static Logged l;
    return l;
}

}  // namespace

bool collectTextfile(ScrapeFiles& files, Families& out) {
    const Settings& settings = files.settings;
    const std::string& dir = settings.textfileDirectory;
    bool error = false;
    std::map<std::string, std::string> problems;  // path -> why
    std::vector<std::pair<std::string, double>> mtimes;
    std::map<std::string, Merged> merged;

    const host::UniqueFd directory(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int dirFd = directory.get();
    const auto entries = dirFd >= 0 ? host::listDirectory(dir) : std::nullopt;
    if (!entries) {
        error = true;
        problems[dir] = std::string("failed to read textfile collector directory: ") +
                        std::strerror(dirFd >= 0 ? EIO : errno);
    }
    for (const auto& entry : entries ? *entries : std::vector<host::DirEntry>()) {
        if (entry.name.size() < 5 || !entry.name.ends_with(".prom")) continue;
        const std::string path = joinedPath(dir, entry.name);
        FileRead file = readTextfile(dirFd, entry.name, settings.textfileLimit);
        if (!file.error.empty()) {
            error = true;
            problems[path] = "failed to read textfile: " + file.error;
            continue;
        }
        const ParsedText parsed = parseTextFormat(file.text);
        if (!parsed.error.empty()) {
            error = true;
            problems[path] = "failed to parse textfile data: " + parsed.error;
            continue;
        }
        const bool stamped = std::any_of(
            parsed.families.begin(), parsed.families.end(), [](const TextFamily& f) {
                return std::any_of(f.metrics.begin(), f.metrics.end(),
                                   [](const TextMetric& m) { return m.hasTimestamp; });
            });
        if (stamped) {
            error = true;
            problems[path] = "contains unsupported client-side timestamps, skipping entire file";
            continue;
        }
        mtimes.emplace_back(path, file.mtime);
        for (const TextFamily& f : parsed.families) {
            auto [it, fresh] = merged.try_emplace(f.name);
            Merged& into = it->second;
            if (fresh) into.type = f.type;
            into.files.push_back(path);
            // A family of one name must be of one type, and two HELP texts
            // must agree; a file that disagrees loses that family (a file
            // without HELP takes the family's).
            const bool conflicting =
                into.type != f.type || (f.help && into.help && *f.help != *into.help);
            if (conflicting) {
                files.gatheringErrors += f.metrics.size();
                problems[path + " " + f.name] = "metric " + f.name +
                                                " disagrees in type or HELP with an earlier file";
                continue;
            }
            if (!into.help && f.help) into.help = f.help;
            // Within a file, every series of a family carries every label
            // name the family uses there, "" where it had none; labels are
            // written in name order.
            std::vector<std::string_view> names;
            for (const auto& m : f.metrics) {
                for (const auto& l : m.labels) {
                    if (std::find(names.begin(), names.end(), l.first) == names.end()) {
                        names.push_back(l.first);
                    }
                }
            }
            std::sort(names.begin(), names.end());
            std::string key;
            for (const auto& m : f.metrics) {
                Labels labels;
                labels.reserve(names.size());
                key.clear();
                for (const auto name : names) {
                    const auto l = std::find_if(m.labels.begin(), m.labels.end(),
                                                [&](const auto& p) { return p.first == name; });
                    labels.push_back({std::string(name),
                                      l == m.labels.end() ? std::string() : l->second});
                    // Names hold no NUL, values may: lengths keep keys apart.
                    key += name;
                    key += '\0';
                    key += std::to_string(labels.back().value.size());
                    key += ':';
                    key += labels.back().value;
                }
                if (!into.seen.insert(key).second) {
                    files.gatheringErrors++;
                    problems[path + " " + f.name] =
                        "metric " + f.name + " repeats a series of the same labels";
                    continue;
                }
                into.metrics.push_back(toClientMetric(m, f.type, std::move(labels)));
            }
        }
    }

    for (auto& [name, m] : merged) {
        if (m.metrics.empty()) continue;
        std::string help;
        if (m.help) {
            help = *m.help;
        } else {
            help = "Metric read from ";
            for (size_t i = 0; i < m.files.size(); i++) help += (i ? ", " : "") + m.files[i];
        }
        auto& family = out.family(name, help, m.type);
        for (auto& metric : m.metrics) family.metric.push_back(std::move(metric));
    }
    for (const auto& [path, mtime] : mtimes) {
        out.gauge("node_textfile_mtime_seconds", "Unixtime mtime of textfiles successfully read.",
                  mtime, {{"file", path}});
    }
    out.gauge("node_textfile_scrape_error",
              "1 if there was an error opening or reading a file, 0 otherwise", error ? 1 : 0);

    // What changed since the last scrape goes to the log, once.
    Logged& log = logged();
    std::lock_guard lock(log.mutex);
    for (const auto& [key, why] : problems) {
        const auto it = log.problems.find(key);
        if (it == log.problems.end() || it->second != why) {
            files.notes.push_back("textfile " + key + ": " + why);
        }
    }
    for (const auto& [key, why] : log.problems) {
        if (problems.count(key) == 0) files.notes.push_back("textfile " + key + ": read again");
    }
    log.problems = std::move(problems);
    return true;
}

}  // namespace hm::metrics
