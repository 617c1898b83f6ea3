#pragma once
// The last lines of the system log: the journal, else the classic files.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace hm::host {

// The last n lines: journalctl when it answers, else /var/log/syslog, else
// /var/log/messages; [] when there is no source, nullopt when the file has
// no line (or cannot be read to its end).
std::optional<std::vector<std::string>> readSystemLogs(long long n, const Host& host);

// The lines of journalctl's answer, without blank ones and without its
// placeholder for an empty journal.
std::vector<std::string> parseJournal(std::string_view journalOutput);

}  // namespace hm::host
