/*
 * Resolves each Node-API function by name among the process's global symbols once per process,
 * under std::call_once, and keeps the outcome for every later caller.
 */
#include "napi/functions.h"

#include <dlfcn.h>

#include <mutex>

namespace orvane::napi {

namespace {
NodeApi g_api;
std::once_flag g_loaded;
std::string g_missing;
}  // namespace

bool load_node_api(std::string& missing) {
  std::call_once(g_loaded, [] {
    NodeApi table;
#define ORVANE_NODE_API_LOAD(name)                                                  \
  if (g_missing.empty()) {                                                          \
    table.name = reinterpret_cast<decltype(&::name)>(::dlsym(RTLD_DEFAULT, #name)); \
    if (table.name == nullptr) g_missing = #name;                                   \
  }
    // The first missing name stops the lookups; g_api gets the table only if none was missing,
    // while the optional functions are stored in every case.
    ORVANE_NODE_API_FUNCTIONS(ORVANE_NODE_API_LOAD)
#undef ORVANE_NODE_API_LOAD
    if (g_missing.empty()) g_api = table;
#define ORVANE_NODE_API_LOAD_OPTIONAL(name) \
  g_api.name = reinterpret_cast<decltype(&::name)>(::dlsym(RTLD_DEFAULT, #name));
    ORVANE_NODE_API_OPTIONAL_FUNCTIONS(ORVANE_NODE_API_LOAD_OPTIONAL)
#undef ORVANE_NODE_API_LOAD_OPTIONAL
  });
  missing = g_missing;
  return g_missing.empty();
}

const NodeApi& api() { return g_api; }

}  // namespace orvane::napi
