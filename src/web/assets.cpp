#include "web/assets.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

// The files are placed into the read-only data by the assembler at build
// time (CMake passes their paths); each gets a begin and an end symbol.
// Each starts and ends on a 64 KiB boundary: the kernel maps the pages
// around a faulting one (up to 64 KiB) into the process, and the files would
// otherwise count as resident memory as soon as neighbouring constants are
// read.
// clang-format off
#define HM_EMBED(sym, file)                            \
    __asm__(".pushsection .rodata\n"                   \
            ".balign 65536\n"                          \
            ".globl " #sym "_begin\n" #sym "_begin:\n" \
            ".incbin \"" file "\"\n"                   \
            ".globl " #sym "_end\n" #sym "_end:\n"     \
            ".balign 65536\n"                          \
            ".popsection\n");                          \
    extern "C" const char sym##_begin[];               \
    extern "C" const char sym##_end[];
// clang-format on

HM_EMBED(hm_web_page, HOSTMON_WEB_DIR "/dashboard.html")
HM_EMBED(hm_web_script, HOSTMON_WEB_DIR "/dashboard.js")
HM_EMBED(hm_web_style, HOSTMON_WEB_DIR "/dashboard.css")
HM_EMBED(hm_web_chartjs, HOSTMON_CHARTJS)

namespace hm::web {
namespace {

std::string_view bytes(const char* begin, const char* end) {
    return {begin, static_cast<size_t>(end - begin)};
}

// FNV-1a over the bytes: a validator that changes when the file does.
std::string etagOf(std::string_view body) {
    uint64_t h = 1469598103934665603ull;
    for (const unsigned char c : body) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char text[24];
    std::snprintf(text, sizeof text, "\"%016llx\"", static_cast<unsigned long long>(h));
    return text;
}

constexpr size_t kCount = 4;

const Asset kAssets[kCount] = {
    {"/dashboard", "text/html; charset=utf-8", bytes(hm_web_page_begin, hm_web_page_end), false},
    {"/dashboard/app.js", "text/javascript; charset=utf-8",
     bytes(hm_web_script_begin, hm_web_script_end), false},
    {"/dashboard/app.css", "text/css; charset=utf-8", bytes(hm_web_style_begin, hm_web_style_end),
     false},
    {"/dashboard/chart.js", "text/javascript; charset=utf-8",
     bytes(hm_web_chartjs_begin, hm_web_chartjs_end), true},
};

}  // namespace

const Asset* assets(size_t& count) {
    count = kCount;
    return kAssets;
}

std::string_view etag(const Asset& asset) {
    static std::once_flag once[kCount];
    static std::string tags[kCount];
    const size_t i = static_cast<size_t>(&asset - kAssets);
    std::call_once(once[i], [&] { tags[i] = etagOf(asset.body); });
    return tags[i];
}

}  // namespace hm::web
