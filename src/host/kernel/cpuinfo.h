#pragma once
// /proc/cpuinfo: "key : value" lines, one block per processor.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hm::host {

// The processor model: the value of the first "model name" line; "" when none.
std::string parseCpuModel(std::string_view text);

// One processor's block: its "key : value" pairs, both trimmed, in order.
using CpuInfoBlock = std::vector<std::pair<std::string_view, std::string_view>>;

// Every processor's block (blocks are separated by empty lines; a block
// without a line holding ':' is passed over). Views into text.
std::vector<CpuInfoBlock> parseCpuInfo(std::string_view text);

// The value of key in a block; "" when the block has none.
std::string_view cpuInfoField(const CpuInfoBlock& block, std::string_view key);

}  // namespace hm::host
