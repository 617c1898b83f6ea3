/*
 * Splits /proc/cpuinfo text into per-processor blocks of trimmed key/value views and looks keys up
 * in one block. Every view points into the caller's text, which must outlive the blocks.
 */
#include "host/kernel/cpuinfo.h"

#include "host/files.h"
#include "host/text.h"

namespace hm::host {

std::string parseCpuModel(std::string_view text) {
    return firstMatch(text, "model name");
}

std::vector<CpuInfoBlock> parseCpuInfo(std::string_view text) {
    std::vector<CpuInfoBlock> out;
    CpuInfoBlock block;
    TextLines lines(text);
    for (std::string_view line; lines.next(line);) {
        // A blank or whitespace-only line ends a block; several blank lines in a row add no empty
        // block.
        if (trim(line).empty()) {
            if (!block.empty()) out.push_back(std::move(block));
            block.clear();
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        // The split is at the first ':', so a value may itself hold colons.
        block.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    // The last block is kept even when the text ends without a blank line.
    if (!block.empty()) out.push_back(std::move(block));
    return out;
}

std::string_view cpuInfoField(const CpuInfoBlock& block, std::string_view key) {
    for (const auto& [k, v] : block) {
        // The first pair with the key wins; later duplicates are never seen.
        if (k == key) return v;
    }
    return {};
}

}  // namespace hm::host
