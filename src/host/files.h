#pragma once
// Reading small kernel and configuration files line by line, and the one
// rounding rule of every reported figure.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hm::host {

// Lines of a file in order: a line ends at "\n" (one "\r" before it is
// dropped too); a last line without "\n" still counts when it is not empty.
// At most 64 KiB of a line are held: a longer line ends the reading as if the
// file ended there, and so does a read error. The file is closed when the
// reader goes out of scope.
class LineReader {
  public:
    static constexpr size_t kMaxLine = 64 * 1024;

    explicit LineReader(const std::string& path);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    bool opened() const { return fd_ >= 0; }
    // The next line, valid until the following call; false at the end.
    bool next(std::string_view& line);

  private:
    bool fill();

    int fd_ = -1;
    std::unique_ptr<char[]> buf_;  // not zero-filled: only bytes read are looked at
    size_t cap_ = 0;
    size_t start_ = 0;
    size_t end_ = 0;
    bool eof_ = false;
    bool done_ = false;
};

// The same lines, by the same rules, from text already in memory: the
// kernel-file parsers read their text through it, so a parser sees exactly
// what a LineReader on the file would have given.
class TextLines {
  public:
    explicit TextLines(std::string_view text) : text_(text) {}
    bool next(std::string_view& line);

  private:
    std::string_view text_;
    bool done_ = false;
};

// The whole content of a small file (a kernel file): nullopt when it cannot
// be opened. A read error keeps the complete lines read before it, as a
// LineReader would have.
std::optional<std::string> readFile(const std::string& path);
// The same, "" when the file cannot be opened.
std::string readText(const std::string& path);

// A sysfs attribute (one value, at most a page), trimmed of surrounding
// white space; nullopt with errno set when it cannot be opened or read
// (many attributes answer EINVAL or EOPNOTSUPP where the device has no
// such value: a link that is down has no speed).
std::optional<std::string> readAttribute(const std::string& path);
// The same, of a file in a directory already open (a device's attributes
// read one after another without resolving its path again each time);
// name may go down into subdirectories. Untrimmed when asked: the bytes
// the kernel wrote, its line feed included.
std::optional<std::string> readAttributeAt(int directory, const char* name, bool trimmed = true);
// Several attributes of one directory already open, each as readAttributeAt
// answers it (text, or nullopt and the errno it failed with; untrimmed when
// asked), in the order of names. The files are opened and read first and closed together: close
// system calls for descriptors numbered side by side are made as one
// (close_range), so a device's twenty files cost about two calls each, not
// three.
struct AttributeText {
    std::optional<std::string> text;
    int error = 0;
};
void readAttributesAt(int directory, std::span<const char* const> names,
                      std::vector<AttributeText>& out, bool trimmed = true);
void readAttributesAt(int directory, const std::vector<std::string>& names,
                      std::vector<AttributeText>& out, bool trimmed = true);
// A directory opened to read attributes under it; -1 when it cannot be.
int openDirectory(const std::string& path);
int openDirectoryAt(int directory, const char* name);

// The first line of text by TextLines' rules; "" when there is none.
std::string_view firstLine(std::string_view text);

// The trimmed text after the first ':' of the first line whose trimmed form
// begins with prefix and which holds a ':'; "" when none.
std::string firstMatch(std::string_view text, std::string_view prefix);

// Halves away from zero on the double product value * 10^places.
double round(double value, int places);

// The first line, or "" when the file is missing, empty or its first line too long.
std::string readFirstLine(const std::string& path);
// Degrees Celsius from a sensor file (values above 1000 are millidegrees),
// rounded to one place; 0 when missing or not a number.
double readTempFromFile(const std::string& path);

struct DirEntry {
    std::string name;
    // As the listing reports the entry itself (links are not followed).
    bool isDirectory = false;
    bool isRegular = false;
};

// The entries of a directory (without "." and ".."), in ascending byte
// order of their names; nullopt when it cannot be listed to the end.
std::optional<std::vector<DirEntry>> listDirectory(const std::string& path);
// The same, of a directory under one already open.
std::optional<std::vector<DirEntry>> listDirectoryAt(int directory, const char* name);

}  // namespace hm::host
