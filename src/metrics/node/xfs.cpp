// XFS filesystems' runtime statistics from /sys/fs/xfs/<device>/stats/stats,
// one file per mounted filesystem. Each line is a group name and its
// counters: 32-bit unsigned numbers ("xpc", the byte counts, 64-bit). A
// group the kernel does not write counts 0; a group with the wrong number of
// counters, or a counter that is no such number, makes the file unusable.

#include <cerrno>
#include <cstdint>
#include <map>
#include <string_view>

#include "host/files.h"
#include "host/text.h"
#include "metrics/node/collectors.h"

namespace hm::metrics {

namespace {

// The groups read, with the counts of counters a kernel writes for each
// (vnodes lost its last counter, "free", on some versions).
struct Group {
    // The group's name as it opens a line of the statistics file.
    std::string_view name;
    size_t count;
    // A line of this group is accepted with either count or orCount counters; the two are equal
    // for every group but vnodes.
    size_t orCount;
};
// Lines whose group is not here are ignored; trans, log, attr, icluster and buf are only checked
// for their counts, since no row of kSeries reads them.
constexpr Group kGroups[] = {
    {"extent_alloc", 4, 4}, {"abt", 4, 4},   {"blk_map", 7, 7},   {"bmbt", 4, 4},
    {"dir", 4, 4},          {"trans", 3, 3}, {"ig", 7, 7},        {"log", 5, 5},
    {"rw", 2, 2},           {"attr", 4, 4},  {"icluster", 3, 3}, {"vnodes", 7, 8},
    {"buf", 9, 9},
};

// One emitted series: the group it comes from, the position of its counter within that group's
// line, the name that follows "node_xfs_" and its help text.
struct Series {
    std::string_view group;
    // Every index in kSeries is below its group's smaller count (vnodes' highest is 6 against 7),
    // which keeps the lookup in collectXfs in range.
    size_t index;
    const char* name;
    const char* help;
};
// Each filesystem gets every row, in this order, whether or not its file had the group.
constexpr Series kSeries[] = {
    {"extent_alloc", 0, "extent_allocation_extents_allocated_total",
     "Number of extents allocated for a filesystem."},
    {"extent_alloc", 1, "extent_allocation_blocks_allocated_total",
     "Number of blocks allocated for a filesystem."},
    {"extent_alloc", 2, "extent_allocation_extents_freed_total",
     "Number of extents freed for a filesystem."},
    {"extent_alloc", 3, "extent_allocation_blocks_freed_total",
     "Number of blocks freed for a filesystem."},
    {"abt", 0, "allocation_btree_lookups_total",
     "Number of allocation B-tree lookups for a filesystem."},
    {"abt", 1, "allocation_btree_compares_total",
     "Number of allocation B-tree compares for a filesystem."},
    {"abt", 2, "allocation_btree_records_inserted_total",
     "Number of allocation B-tree records inserted for a filesystem."},
    {"abt", 3, "allocation_btree_records_deleted_total",
     "Number of allocation B-tree records deleted for a filesystem."},
    {"blk_map", 0, "block_mapping_reads_total",
     "Number of block map for read operations for a filesystem."},
    {"blk_map", 1, "block_mapping_writes_total",
     "Number of block map for write operations for a filesystem."},
    {"blk_map", 2, "block_mapping_unmaps_total",
     "Number of block unmaps (deletes) for a filesystem."},
    {"blk_map", 3, "block_mapping_extent_list_insertions_total",
     "Number of extent list insertions for a filesystem."},
    {"blk_map", 4, "block_mapping_extent_list_deletions_total",
     "Number of extent list deletions for a filesystem."},
    {"blk_map", 5, "block_mapping_extent_list_lookups_total",
     "Number of extent list lookups for a filesystem."},
    {"blk_map", 6, "block_mapping_extent_list_compares_total",
     "Number of extent list compares for a filesystem."},
    {"bmbt", 0, "block_map_btree_lookups_total",
     "Number of block map B-tree lookups for a filesystem."},
    {"bmbt", 1, "block_map_btree_compares_total",
     "Number of block map B-tree compares for a filesystem."},
    {"bmbt", 2, "block_map_btree_records_inserted_total",
     "Number of block map B-tree records inserted for a filesystem."},
    {"bmbt", 3, "block_map_btree_records_deleted_total",
     "Number of block map B-tree records deleted for a filesystem."},
    {"dir", 0, "directory_operation_lookup_total",
     "Number of file name directory lookups which miss the operating systems directory name "
     "lookup cache."},
    {"dir", 1, "directory_operation_create_total",
     "Number of times a new directory entry was created for a filesystem."},
    {"dir", 2, "directory_operation_remove_total",
     "Number of times an existing directory entry was created for a filesystem."},
    {"dir", 3, "directory_operation_getdents_total",
     "Number of times the directory getdents operation was performed for a filesystem."},
    {"ig", 0, "inode_operation_attempts_total",
     "Number of times the OS looked for an XFS inode in the inode cache."},
    {"ig", 1, "inode_operation_found_total",
     "Number of times the OS looked for and found an XFS inode in the inode cache."},
    {"ig", 2, "inode_operation_recycled_total",
     "Number of times the OS found an XFS inode in the cache, but could not use it as it was "
     "being recycled."},
    {"ig", 3, "inode_operation_missed_total",
     "Number of times the OS looked for an XFS inode in the cache, but did not find it."},
    {"ig", 4, "inode_operation_duplicates_total",
     "Number of times the OS tried to add a missing XFS inode to the inode cache, but found it "
     "had already been added by another process."},
    {"ig", 5, "inode_operation_reclaims_total",
     "Number of times the OS reclaimed an XFS inode from the inode cache to free memory for "
     "another purpose."},
    {"ig", 6, "inode_operation_attribute_changes_total",
     "Number of times the OS explicitly changed the attributes of an XFS inode."},
    // The kernel writes the write calls first.
    {"rw", 1, "read_calls_total", "Number of read(2) system calls made to files in a filesystem."},
    {"rw", 0, "write_calls_total",
     "Number of write(2) system calls made to files in a filesystem."},
    {"vnodes", 0, "vnode_active_total", "Number of vnodes not on free lists for a filesystem."},
    {"vnodes", 1, "vnode_allocate_total", "Number of times vn_alloc called for a filesystem."},
    {"vnodes", 2, "vnode_get_total", "Number of times vn_get called for a filesystem."},
    {"vnodes", 3, "vnode_hold_total", "Number of times vn_hold called for a filesystem."},
    {"vnodes", 4, "vnode_release_total", "Number of times vn_rele called for a filesystem."},
    {"vnodes", 5, "vnode_reclaim_total", "Number of times vn_reclaim called for a filesystem."},
    {"vnodes", 6, "vnode_remove_total", "Number of times vn_remove called for a filesystem."},
};

using Counters = std::map<std::string_view, std::vector<uint64_t>, std::less<>>;

// The groups of one statistics file; false when it is unusable.
bool parseStats(std::string_view text, Counters& groups) {
    // Lines are taken one at a time; a failing line ends the parse at once.
    host::TextLines lines(text);
    for (std::string_view line; lines.next(line);) {
        const auto fields = host::words(line);
        // A blank line, or a name with no counters, is passed over.
        if (fields.size() < 2) continue;
        const std::string_view name = fields[0];
        // Only xpc counters may use all 64 bits; any other counter above 4294967295 makes the file
        // unusable.
        const uint64_t limit = name == "xpc" ? UINT64_MAX : UINT32_MAX;
        std::vector<uint64_t> values;
        for (size_t i = 1; i < fields.size(); i++) {
            uint64_t v = 0;
            // One bad field rejects the whole file: "dir 1 x 3 4" fails at "x", as does any number
            // above the group's limit.
            if (host::parseUint(fields[i], v) != host::Parse::ok || v > limit) return false;
            values.push_back(v);
        }
        // xpc must hold exactly three counters, and is then dropped: no series comes from it.
        if (name == "xpc") {
            if (values.size() != 3) return false;
            continue;
        }
        // A linear scan of the short table; a name matching no group leaves the line ignored.
        for (const Group& g : kGroups) {
            if (g.name != name) continue;
            // For vnodes a line of 7 or 8 counters passes and one of 6 fails; other groups need
            // their single count.
            if (values.size() != g.count && values.size() != g.orCount) return false;
            // The key is the table's name, not the line's view, so it points into static storage;
            // a group written twice keeps the later line.
            groups[g.name] = std::move(values);
            break;
        }
    }
    return true;
}

}  // namespace

bool collectXfs(ScrapeFiles& files, Families& out) {
    const std::string root = files.host.path("/sys/fs/xfs");
    const auto entries = host::listDirectory(root);
    // Unlike an unusable file below, a missing /sys/fs/xfs is success with no series.
    if (!entries) return true;  // no XFS in this kernel: nothing to report
    for (const auto& e : *entries) {
        // Every entry is tried as a filesystem; what is not one is told apart by the error of the
        // failed read.
        const auto text = host::readFile(root + "/" + e.name + "/stats/stats");
        if (!text) {
            // Not a filesystem's directory (the module's own "stats" is a file).
            if (errno == ENOENT || errno == ENOTDIR) continue;
            // Any other read error fails the collector.
            return false;
        }
        Counters groups;
        // One unusable file fails the collector, and the filesystems after it are not read.
        if (!parseStats(*text, groups)) return false;
        const Labels labels{{"device", e.name}};
        for (const Series& s : kSeries) {
            const auto g = groups.find(s.group);
            // A group absent from the file reports 0 for each of its series; a present group's
            // vector is long enough by the count check in parseStats.
            const uint64_t v = g == groups.end() ? 0 : g->second[s.index];
            // For example the row read_calls_total becomes node_xfs_read_calls_total, reading
            // counter 1 of the rw line.
            out.counter(std::string("node_xfs_") + s.name, s.help, static_cast<double>(v), labels);
        }
    }
    return true;
}

}  // namespace hm::metrics
