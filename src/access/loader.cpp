/*
 * Finds hostmon-access.so next to the running executable, opens it with dlopen and looks up its
 * two C entry points by name. openWebConfig asks the module's open function for a configuration,
 * and hashPasswordCommand uses the module's hashing function for the command line. Both go through
 * loadModule, which takes the search directory from /proc/self/exe, so the module is found from
 * where the executable lies and not from the working directory. Errors come back as text in an
 * out-parameter, which the caller either prints or passes on.
 */
#include "access/loader.h"

#include <dlfcn.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace hm::access {
namespace {

// The access module (TLS, passwords, the file's rules), beside the
// executable in a build tree, else in lib/hostmon beside the executable's
// bin/ (/usr/lib/hostmon for /usr/bin/hostmon). Nullptr with the reason in
// error.
void* loadModule(std::string& error) {
    // readlink writes no terminating NUL, so the string is built from the returned length n and
    // not from the buffer's contents.
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        error = "cannot find the executable's directory to load hostmon-access.so";
        return nullptr;
    }
    std::string dir(self, static_cast<size_t>(n));
    // Keeps everything up to and including the last slash: /usr/bin/hostmon gives /usr/bin/, so
    // both candidates are plain concatenations.
    dir.erase(dir.rfind('/') + 1);
    const std::string candidates[] = {dir + "hostmon-access.so",
                                      dir + "../lib/hostmon/hostmon-access.so"};
    for (const auto& path : candidates) {
        // A candidate that does not exist is skipped. One that exists but fails to load ends the
        // search with dlerror's reason; the next path is not tried.
        if (::access(path.c_str(), F_OK) != 0) continue;
        // RTLD_NOW resolves every symbol at load time, so a missing dependency shows up here
        // rather than later while serving. RTLD_LOCAL keeps the module's symbols out of the global
        // namespace.
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            error = std::string("cannot load ") + path + ": " + dlerror();
            return nullptr;
        }
        return module;
    }
    error = "the access module is not installed: no " + candidates[0] + " nor " + candidates[1];
    return nullptr;
}

// --hash-password: a password from standard input (not echoed on a
// terminal), its bcrypt hash on standard output.
}  // namespace

int hashPasswordCommand() {
    std::string error;
    void* module = loadModule(error);
    // When the module is missing, error already says why. When only dlsym fails, error stays empty
    // and the message below falls back to dlerror().
    const auto hash = module == nullptr
                          ? nullptr
                          : reinterpret_cast<HashPassword>(dlsym(module, kHashPasswordSymbol));
    if (hash == nullptr) {
        std::fprintf(stderr, "hostmon: %s\n", error.empty() ? dlerror() : error.c_str());
        return 1;
    }
    struct termios saved {};
    // Echo is turned off only for a terminal whose settings could be read. Piped input is read
    // unchanged, and the saved settings are always valid to restore.
    const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        struct termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also discards anything typed before echo went off.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::fputs("Password: ", stderr);
    }
    std::string password;
    for (int c; (c = std::getchar()) != EOF && c != '\n';) password.push_back(static_cast<char>(c));
    // A trailing carriage return is dropped, so input ending in CRLF gives the same hash as input
    // ending in LF.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputs("\n", stderr);
    }
    if (password.empty()) {
        std::fputs("hostmon: no password given\n", stderr);
        return 1;
    }
    std::string out;
    const bool ok = hash(password, out);
    // The password's bytes are overwritten once hashing has run, whether it succeeded or not.
    std::fill(password.begin(), password.end(), '\0');
    if (!ok) {
        // On failure the hash function leaves its reason in out, not a hash.
        std::fprintf(stderr, "hostmon: %s\n", out.c_str());
        return 1;
    }
    std::printf("%s\n", out.c_str());
    return 0;
}

std::unique_ptr<Module> openWebConfig(const std::string& path, std::string& error) {
    void* module = loadModule(error);
    if (module == nullptr) return nullptr;
    const auto open = reinterpret_cast<OpenModule>(dlsym(module, kOpenModuleSymbol));
    if (open == nullptr) {
        error = std::string("access module: ") + dlerror();
        return nullptr;
    }
    // open returns a new Module, or nullptr with error set. The unique_ptr takes ownership, and
    // nullptr passes through as an empty pointer.
    return std::unique_ptr<Module>(open(path, error));
}

}  // namespace hm::access
