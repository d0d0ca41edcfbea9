/*
 * Opens the runtime shared library at most once per process. Under a mutex it picks a name: the
 * argument, then ORT_DYLIB_PATH, then the platform default. A relative name is used from beside
 * the executable when a file exists there. The library is then opened, OrtGetApiBase is found, the
 * reported version is checked and the function table is read. Only after every check passes does
 * the closing guard let go of the handle, and the record is published through an atomic pointer
 * with release ordering for acquire readers. It is never freed.
 */
#include "vad/ort_library.h"

#include <dlfcn.h>

#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "utf8.h"
#include "vad/ort_status.h"

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace orvane::ort {

namespace {

#if defined(__APPLE__)
constexpr const char* kDefaultLibraryName = "libonnxruntime.dylib";
#else
constexpr const char* kDefaultLibraryName = "libonnxruntime.so";
#endif

// Compared with the minor field only: a reported "1.24.0" passes, "1.23.2" fails.
constexpr std::uint32_t kMinimumMinorVersion = 24;

struct LoadedRuntime {
  void* library;
  OrtApiTable api;
};

std::mutex load_mutex;
// Written once under load_mutex, never freed: the library stays loaded.
std::atomic<const LoadedRuntime*> loaded_runtime{nullptr};

// Closes a library that failed one of the checks after it was opened.
class OpenLibrary {
 public:
  explicit OpenLibrary(void* handle) : handle_(handle) {}
  OpenLibrary(const OpenLibrary&) = delete;
  OpenLibrary& operator=(const OpenLibrary&) = delete;
  ~OpenLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  void* get() const { return handle_; }
  void* release() { return std::exchange(handle_, nullptr); }

 private:
  void* handle_;
};

std::optional<std::filesystem::path> executable_directory() {
#if defined(__APPLE__)
  std::uint32_t size = 0;
  // The first call, with a null buffer, only reports the needed size. The second fills the buffer,
  // which is then cut at its first NUL.
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return std::nullopt;
  buffer.resize(buffer.find('\0'));
  return std::filesystem::path(buffer).parent_path();
#else
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return exe.parent_path();
#endif
}

std::string dl_error_text() {
  const char* text = dlerror();
  return text != nullptr ? lossy_utf8(text) : std::string("unknown dynamic loader error");
}

}  // namespace

std::string library_name_to_load(std::optional<std::string_view> library_path) {
  if (library_path) return std::string(*library_path);
  if (const char* from_env = std::getenv("ORT_DYLIB_PATH")) {
    std::string_view value(from_env);
    // An empty value, or one that lossy_utf8 changes because it is not valid UTF-8, is skipped in
    // favour of the default name.
    if (!value.empty() && lossy_utf8(value) == value) return std::string(value);
  }
  return kDefaultLibraryName;
}

std::string resolve_library_name(const std::string& name) {
  // Absolute paths are used as given. A relative name with no file beside the executable goes
  // unchanged to the loader's own search.
  if (name.starts_with('/')) return name;
  if (auto directory = executable_directory()) {
    std::filesystem::path beside = *directory / name;
    std::error_code error;
    if (std::filesystem::exists(beside, error)) return beside.string();
  }
  return name;
}

bool runtime_version_supported(std::string_view version) {
  std::size_t dot = version.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view minor = version.substr(dot + 1);
  // Keeps only the second field: "1.24.0" gives "24", and "1.+25" gives "+25", whose sign is
  // stripped next; "1" has no dot and already failed.
  minor = minor.substr(0, minor.find('.'));
  if (minor.starts_with('+')) minor.remove_prefix(1);
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(minor.data(), minor.data() + minor.size(), value);
  // Trailing text fails the whole-field check: "1.24rc" parses 24 but stops before "rc". An empty
  // field also fails.
  if (error != std::errc() || end != minor.data() + minor.size() || minor.empty()) return false;
  return value >= kMinimumMinorVersion;
}

std::expected<void, OnnxRuntimeError> load_runtime_library(
    std::optional<std::string_view> library_path) {
  std::lock_guard lock(load_mutex);
  // A second call succeeds at once and ignores library_path.
  if (loaded_runtime.load(std::memory_order_acquire) != nullptr) return {};

  const std::string path = resolve_library_name(library_name_to_load(library_path));
  OpenLibrary library(dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL));
  if (library.get() == nullptr) {
    return std::unexpected(
        engine_ort_error("failed to load from `" + lossy_utf8(path) + "`: " + dl_error_text()));
  }

  auto get_api_base = reinterpret_cast<GetApiBaseFn>(dlsym(library.get(), "OrtGetApiBase"));
  const OrtApiBase* api_base = get_api_base != nullptr ? get_api_base() : nullptr;
  if (api_base == nullptr) {
    return std::unexpected(
        engine_ort_error("expected `OrtGetApiBase` to be present in libonnxruntime"));
  }

  const char* version = api_base->GetVersionString();
  std::string version_text = version != nullptr ? lossy_utf8(version) : std::string();
  if (!runtime_version_supported(version_text)) {
    return std::unexpected(engine_ort_error("the ONNX Runtime library at `" + lossy_utf8(path) +
                                            "` is not compatible: version 1.24 or later is "
                                            "expected, but it reports version `" +
                                            version_text + "`"));
  }

  const void* raw_table = api_base->GetApi(kApiVersion);
  if (raw_table == nullptr) {
    return std::unexpected(engine_ort_error("Failed to initialize ORT API"));
  }

  // Taking the handle out of the guard keeps its destructor from closing the library once it is
  // recorded.
  auto* runtime = new LoadedRuntime{library.release(),
                                    read_api_table(static_cast<const void* const*>(raw_table))};
  loaded_runtime.store(runtime, std::memory_order_release);
  return {};
}

bool runtime_library_loaded() { return loaded_runtime.load(std::memory_order_acquire) != nullptr; }

const OrtApiTable& ort_api() { return loaded_runtime.load(std::memory_order_acquire)->api; }

}  // namespace orvane::ort
