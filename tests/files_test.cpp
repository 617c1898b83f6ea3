/*
 * Tests the host-side file readers and text helpers against files written into a fresh TempDir.
 * The cases pin down how LineReader splits lines and where its 64 KiB line limit stops reading,
 * how round and the number parsers treat edge values, and what readFirstLine, firstMatch and
 * readTempFromFile return. They also fix the byte order of listDirectory and check that
 * readAttributesAt reports each attribute in the order asked and closes only the descriptors it
 * opened.
 */
#include "host/files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <filesystem>

#include "host/text.h"
#include "host/unique_fd.h"
#include "support.h"

namespace hm::host {
namespace {

using test::TempDir;

// Collects every line LineReader yields, turning each string_view into an owned std::string; a
// file that cannot be opened gives an empty vector.
std::vector<std::string> allLines(const std::string& path) {
    std::vector<std::string> out;
    LineReader r(path);
    std::string_view line;
    while (r.next(line)) out.emplace_back(line);
    return out;
}

// Only a CR directly before an LF, or a CR ending the file, is stripped ("a\r\r\n" gives "a\r"). A
// final line feed adds no empty line, but blank lines inside the file are kept, and so are leading
// and trailing spaces.
TEST(LineReader, LineEndings) {
    TempDir d;
    const struct {
        std::string content;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a\nb\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r\r\nb\r", {"a\r", "b"}},
        {"\n\nx\n\n", {"", "", "x", ""}},
        {"\r\n", {""}},
        {"  spaced  \n", {"  spaced  "}},
    };
    // One file is rewritten for every case, and the content goes into the failure message.
    for (const auto& c : cases) {
        d.write("f", c.content);
        EXPECT_EQ(allLines(d.str() + "/f"), c.lines) << c.content;
    }
    EXPECT_TRUE(allLines(d.str() + "/missing").empty());
}

// A CR counts toward the limit: 65,534 bytes plus CR LF is 65,536 and passes, while 65,535 plus CR
// LF is 65,537 and stops reading after "a".
TEST(LineReader, SixtyFourKibLimitEndsTheReading) {
    TempDir d;
    const std::string f = d.str() + "/f";
    // With its line feed a line may take 65,536 bytes; one byte more ends the reading.
    d.write("f", "a\n" + std::string(65535, 'x') + "\nb\n");
    EXPECT_EQ(allLines(f).size(), 3u);
    d.write("f", "a\n" + std::string(65536, 'x') + "\nb\n");
    EXPECT_EQ(allLines(f), std::vector<std::string>{"a"});
    d.write("f", "a\n" + std::string(65534, 'x') + "\r\nb\n");
    EXPECT_EQ(allLines(f).size(), 3u);
    d.write("f", "a\n" + std::string(65535, 'x') + "\r\nb\n");
    EXPECT_EQ(allLines(f).size(), 1u);
    // A last line without a line feed: 65,535 bytes are delivered, 65,536 are not.
    d.write("f", std::string(65535, 'y'));
    EXPECT_EQ(allLines(f).size(), 1u);
    d.write("f", std::string(65536, 'y'));
    EXPECT_TRUE(allLines(f).empty());
    // Many lines spanning buffer refills come out intact.
    std::string big;
    for (int i = 0; i < 20000; i++) big += "line " + std::to_string(i) + "\n";
    d.write("f", big);
    const auto lines = allLines(f);
    ASSERT_EQ(lines.size(), 20000u);
    EXPECT_EQ(lines[12345], "line 12345");
}

// The value is scaled by 10^places in double arithmetic and the product is rounded half away from
// zero. So 0.125 becomes 12.5 and then 0.13, while 1.005 scales to just under 100.5 and gives 1.
TEST(Round, HalvesAwayFromZeroOnTheDoubleProduct) {
    const struct {
        double v;
        int places;
        double want;
    } cases[] = {
        {45.678, 1, 45.7}, {33.333333, 2, 33.33}, {99.995, 2, 100},      {-1.25, 1, -1.3},
        {0, 2, 0},         {1.005, 2, 1},         {0.125, 2, 0.13},      {12.345, 2, 12.35},
        {2.5, 0, 3},       {-2.5, 0, -3},         {44.847142, 2, 44.85},
    };
    for (const auto& c : cases) EXPECT_EQ(round(c.v, c.places), c.want) << c.v;
    // A small negative value rounds to negative zero, and the sign bit is kept.
    EXPECT_TRUE(std::signbit(round(-0.001, 2)));
    // Scaling would overflow: the value is whole already and stays finite.
    EXPECT_EQ(round(4e306, 2), 4e306);
    EXPECT_EQ(round(-1.7976931348623157e308, 1), -1.7976931348623157e308);
}

// readFirstLine drops the line ending but keeps spaces. A first line longer than the 64 KiB limit
// gives "" from readFirstLine, and firstMatch on readText also gives "", even though a later line
// matches.
TEST(FileReaders, FirstLineMatchAndTemperature) {
    TempDir d;
    const std::string f = d.str() + "/f";
    d.write("f", "\r\n");
    EXPECT_EQ(readFirstLine(f), "");
    d.write("f", "a\r\nb");
    EXPECT_EQ(readFirstLine(f), "a");
    d.write("f", "  word  \n");
    EXPECT_EQ(readFirstLine(f), "  word  ");
    d.write("f", std::string(70000, 'z') + "\nmodel name : X\n");
    EXPECT_EQ(readFirstLine(f), "");
    EXPECT_EQ(firstMatch(readText(f), "model name"), "");
    EXPECT_EQ(readFirstLine(d.str() + "/none"), "");

    // Lines without a colon are skipped, leading whitespace before the key is allowed, and the
    // first matching line wins. Its value is everything after the first colon, trimmed, so "AMD:
    // Fast" keeps its inner colon. A key that is only the start of the name ("model") still
    // matches.
    d.write(
        "f",
        "processor : 0\nmodel name without colon\n  model name\t: AMD: Fast  \nmodel name : Y\n");
    EXPECT_EQ(firstMatch(readText(f), "model name"), "AMD: Fast");
    EXPECT_EQ(firstMatch(readText(f), "model"), "AMD: Fast");
    EXPECT_EQ(firstMatch(readText(f), "flags"), "");
    d.write("f", "model name only\n");
    EXPECT_EQ(firstMatch(readText(f), "model name"), "");

    // Readings above 1000 are taken as millidegrees and rounded to one place (45678 gives 45.7,
    // 1001 gives 1.0), and readings up to 1000 are taken as degrees. NaN, infinity, out-of-range
    // text or unparsable text gives 0.
    const struct {
        std::string content;
        double want;
    } temps[] = {
        {"45000\n", 45.0}, {"45678", 45.7},  {"38\n", 38.0},
        {"1000", 1000.0},  {"1001", 1.0},    {"  52000  \n", 52.0},
        {"abc", 0},        {"", 0},          {"-5", -5.0},
        {"NaN", 0},        {"inf", 0},       {"1e400", 0},
        {"4.2e4", 42.0},   {"+37.55", 37.6},
    };
    for (const auto& t : temps) {
        d.write("t", t.content);
        EXPECT_EQ(readTempFromFile(d.str() + "/t"), t.want) << t.content;
    }
    // A missing file also reads as 0.
    EXPECT_EQ(readTempFromFile(d.str() + "/missing"), 0);
}

// trim and words treat multi-byte UTF-8 space characters as space. A lone continuation byte or a
// truncated sequence is not valid UTF-8, so it stays in place.
TEST(Text, UnicodeWhiteSpaceTrimAndWords) {
    EXPECT_EQ(trim(" \t\v\f\r\n x \n"), "x");
    EXPECT_EQ(trim("\xc2\xa0x\xe3\x80\x80"), "x");  // NBSP, ideographic space
    EXPECT_EQ(trim("\xe2\x80\xa8x\xc2\x85"), "x");  // U+2028, U+0085
    EXPECT_EQ(trim("\xa0x\xa0"), "\xa0x\xa0");      // invalid UTF-8 is not space
    EXPECT_EQ(trim("x\xe2\x80"), "x\xe2\x80");
    EXPECT_EQ(words("  a\tb\xe2\x80\x83"
                    "c\n\nd  "),
              (std::vector<std::string_view>{"a", "b", "c", "d"}));
    EXPECT_TRUE(words(" \t\xe3\x80\x80 ").empty());
    // Unlike LineReader, splitLines splits only on LF: it keeps the CR, gives one empty line for
    // "", and gives a trailing empty line after a final LF.
    EXPECT_EQ(splitLines(""), std::vector<std::string_view>{""});
    EXPECT_EQ(splitLines("a\n"), (std::vector<std::string_view>{"a", ""}));
    EXPECT_EQ(splitLines("a\r\nb"), (std::vector<std::string_view>{"a\r", "b"}));
}

// parseUint accepts plain decimal digits only. On overflow it reports Parse::overflow and leaves
// UINT64_MAX in the output. parseCounter saturates at UINT64_MAX and gives 0 for invalid text.
TEST(Text, NumberParsing) {
    uint64_t u;
    EXPECT_EQ(parseUint("18446744073709551615", u), Parse::ok);
    EXPECT_EQ(u, UINT64_MAX);
    EXPECT_EQ(parseUint("18446744073709551616", u), Parse::overflow);
    EXPECT_EQ(u, UINT64_MAX);
    for (const char* bad : {"", "+1", "-1", "1.0", " 1", "1 2", "0x10", "1_000"}) {
        EXPECT_EQ(parseUint(bad, u), Parse::invalid) << bad;
    }
    EXPECT_EQ(parseCounter("99999999999999999999999"), UINT64_MAX);
    EXPECT_EQ(parseCounter("12ab"), 0u);

    // parseInt takes an optional sign and leading zeros over the full int64 range; one past
    // INT64_MAX fails.
    int64_t i;
    EXPECT_TRUE(parseInt("-9223372036854775808", i));
    EXPECT_EQ(i, INT64_MIN);
    EXPECT_TRUE(parseInt("+07", i));
    EXPECT_EQ(i, 7);
    EXPECT_FALSE(parseInt("9223372036854775808", i));
    EXPECT_FALSE(parseInt("7a", i));
    EXPECT_FALSE(parseInt("-", i));

    // parseFloat allows a bare leading or trailing dot and an exponent, and reads underflow as
    // zero. It rejects NaN, infinity, overflow, hex floats, commas and surrounding spaces.
    double f;
    EXPECT_TRUE(parseFloat("1.5e3", f));
    EXPECT_EQ(f, 1500);
    EXPECT_TRUE(parseFloat(".5", f));
    EXPECT_EQ(f, 0.5);
    EXPECT_TRUE(parseFloat("5.", f));
    EXPECT_TRUE(parseFloat("1e-400", f));  // underflow reads as zero
    EXPECT_EQ(f, 0);
    for (const char* bad : {"", ".", "e5", "1e", "1e+", "nan", "NaN", "inf", "-Infinity", "1e309",
                            "0x1p3", "1,5", " 1"}) {
        EXPECT_FALSE(parseFloat(bad, f)) << bad;
    }
}

// Names sort by raw bytes, so "Zed" comes before "eth10" and "eth10" before "eth2". A symlink to a
// directory is listed with isDirectory false.
TEST(ListDirectory, SortedByBytesWithEntryKinds) {
    TempDir d;
    d.write("dir/eth2/x", "");
    d.write("dir/eth10/x", "");
    d.write("dir/Zed", "");
    std::filesystem::create_directory_symlink(d.path() / "dir/eth2", d.path() / "dir/link");
    const auto entries = listDirectory(d.str() + "/dir");
    ASSERT_TRUE(entries.has_value());
    std::vector<std::string> names;
    for (const auto& e : *entries) names.push_back(e.name + (e.isDirectory ? "/" : ""));
    EXPECT_EQ(names, (std::vector<std::string>{"Zed", "eth10/", "eth2/", "link"}));
    EXPECT_FALSE(listDirectory(d.str() + "/nope").has_value());
}

// Each answer as readAttributeAt gives it, in the order asked; every file
// closed afterwards and no descriptor of anyone else, also where the
// numbers the files got are not side by side.
TEST(ReadAttributes, AnswersInOrderAndOnlyItsOwnDescriptorsClosed) {
    TempDir d;
    d.write("dev/mtu", "1500\n");
    d.write("dev/address", " 02:00:00:00:00:01 \n");
    d.write("dev/queues/x", "");
    const UniqueFd dir(openDirectory(d.str() + "/dev"));
    ASSERT_GE(dir.get(), 0);
    // A hole among the descriptors: the first file gets it, the rest come
    // after the one still held.
    const int before = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int hole = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int held = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(hole, before + 1);
    ASSERT_EQ(held, hole + 1);
    ::close(hole);
    // The descriptor count is taken once the hole is made; the iterator's own descriptor counts
    // the same way both times.
    const size_t open = std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
    // "mtu" is asked for twice to check repeats. "speed" does not exist (ENOENT) and "queues" is a
    // directory (EISDIR).
    const char* const names[] = {"mtu", "speed", "queues", "address", "mtu"};
    std::vector<AttributeText> read;
    readAttributesAt(dir.get(), names, read);
    ASSERT_EQ(read.size(), 5u);
    EXPECT_EQ(read[0].text, "1500");
    EXPECT_FALSE(read[1].text.has_value());
    EXPECT_EQ(read[1].error, ENOENT);
    EXPECT_FALSE(read[2].text.has_value());
    EXPECT_EQ(read[2].error, EISDIR);
    EXPECT_EQ(read[3].text, "02:00:00:00:00:01");
    EXPECT_EQ(read[4].text, "1500");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}), open);
    // fcntl would fail on a closed descriptor, so getting FD_CLOEXEC back shows that the unrelated
    // descriptors are still open.
    EXPECT_EQ(::fcntl(before, F_GETFD), FD_CLOEXEC);
    EXPECT_EQ(::fcntl(held, F_GETFD), FD_CLOEXEC);
    ::close(before);
    ::close(held);
}

}  // namespace
}  // namespace hm::host
