/*
 * Opens libpulse with dlopen, fills the Libpulse table by looking up each listed function with
 * dlsym, and picks the library path from the environment.
 */
#include "platform/pulse/libpulse.h"

#include <dlfcn.h>

#include <cstdlib>

namespace orvane {

std::expected<Libpulse, std::string> Libpulse::load(const std::string& path) {
  // RTLD_NOW resolves the library's own symbols at open, so a broken install fails here rather
  // than at a later call.
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    return std::unexpected("cannot load " + path + (why != nullptr ? ": " + std::string(why) : ""));
  }
  Libpulse table;
  std::string missing;
#define ORVANE_LIBPULSE_LOOKUP(name)                                            \
  table.name = reinterpret_cast<decltype(table.name)>(::dlsym(library, #name)); \
  if (table.name == nullptr && missing.empty()) missing = #name;
  ORVANE_LIBPULSE_FUNCTIONS(ORVANE_LIBPULSE_LOOKUP)
#undef ORVANE_LIBPULSE_LOOKUP
  if (!missing.empty()) {
    ::dlclose(library);
    return std::unexpected(path + " has no " + missing);
  }
  return table;
}

std::string libpulse_path() {
  const char* value = std::getenv("ORVANE_LIBPULSE_PATH");
  // An empty variable counts as unset.
  return value != nullptr && *value != '\0' ? value : "libpulse.so.0";
}

}  // namespace orvane
