#pragma once
// Loading the access module (hostmon-access.so) when it is asked for: by a
// web configuration file, or by --hash-password. It is looked for beside the
// executable (a build tree), then in ../lib/hostmon from the executable's
// directory (where the package installs it).

#include <memory>
#include <string>

#include "access/module.h"

namespace hm::access {

// The configuration in path, kept current by the module; nullptr with the
// reason in error (the module missing, or the file not loading).
std::unique_ptr<Module> openWebConfig(const std::string& path, std::string& error);

// --hash-password: a password from standard input (not echoed on a
// terminal), its bcrypt hash on standard output; the exit status.
int hashPasswordCommand();

}  // namespace hm::access
