// The network stack's protocol counters: /proc/net/netstat and
// /proc/net/snmp (each protocol a line of names over a line of values) and
// /proc/net/snmp6 (a name and a value a line, the protocol the name's head
// up to its "6"), the fields the field pattern takes, untyped as the node
// exporter gives them.

#include <cerrno>
#include <map>

#include "host/files.h"
#include "host/text.h"
#include "metrics/node/collectors.h"
#include "metrics/text_format.h"

namespace hm::metrics {

namespace {

// protocol -> field -> value text, in name order; views into the files'
// texts, which outlive it.
using Table = std::map<std::string_view, std::map<std::string_view, std::string_view>>;

// Splits at each single space, as the kernel separates the fields (two
// spaces make an empty field, which then fails to pair).
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (size_t i = 0; i <= line.size(); i++) {
        if (i == line.size() || line[i] == ' ') {
            out.push_back(line.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

bool parseNetstatPairs(std::string_view text, Table& table) {
    std::vector<std::string_view> lines;
    host::TextLines reader(text);
    for (std::string_view line; reader.next(line);) lines.push_back(line);
    for (size_t i = 0; i < lines.size(); i += 2) {
        const auto names = fields(lines[i]);
        const auto values = fields(i + 1 < lines.size() ? lines[i + 1] : std::string_view());
        if (names[0].empty()) return false;  // no "Proto:" head
        auto& row = table[names[0].substr(0, names[0].size() - 1)];
        row.clear();
        if (names.size() != values.size()) return false;
        for (size_t k = 1; k < names.size(); k++) row[names[k]] = values[k];
    }
    return true;
}

void parseSnmp6(std::string_view text, Table& table) {
    host::TextLines reader(text);
    for (std::string_view line; reader.next(line);) {
        const std::string_view name = host::nextWord(line);
        const std::string_view value = host::nextWord(line);
        if (value.empty()) continue;
        const size_t six = name.find('6');
        if (six == std::string_view::npos) continue;
        table[name.substr(0, six + 1)][name.substr(six + 1)] = value;
    }
}

}  // namespace

bool collectNetstat(ScrapeFiles& files, Families& out) {
    // The two IPv4 files always exist; an empty one holds no protocol.
    const auto netstat = host::readFile(files.host.path("/proc/net/netstat"));
    const auto snmp = host::readFile(files.host.path("/proc/net/snmp"));
    if (!netstat || !snmp) return false;
    Table stack, more;
    if (!parseNetstatPairs(*netstat, stack) || !parseNetstatPairs(*snmp, more)) return false;
    // A protocol of snmp replaces the same one of netstat whole.
    for (auto& [protocol, row] : more) stack[protocol] = std::move(row);
    more.clear();
    // Without IPv6 the kernel has no snmp6; that is no failure.
    errno = 0;
    const auto snmp6 = host::readFile(files.host.path("/proc/net/snmp6"));
    if (!snmp6 && errno != ENOENT) return false;
    if (snmp6) parseSnmp6(*snmp6, more);
    for (auto& [protocol, row] : more) stack[protocol] = std::move(row);

    for (const auto& [protocol, row] : stack) {
        for (const auto& [name, text] : row) {
            // Every value must read, taken or not.
            const auto v = parseGoFloat(text);
            if (!v) return false;
            std::string key;
            key.reserve(protocol.size() + 1 + name.size());
            key.append(protocol).append("_").append(name);
            if (!files.settings.netstatFields.matches(key)) continue;
            std::string help = "Statistic ";
            help.append(protocol).append(name).append(".");
            out.untyped("node_netstat_" + key, help, *v);
        }
    }
    return true;
}

}  // namespace hm::metrics
