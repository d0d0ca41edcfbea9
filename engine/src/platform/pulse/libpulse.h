// libpulse, the sound server's client library, opened at run time: one list
// of the functions we call makes the table and its loader, so that the
// module loads and runs where no libpulse is installed. Types and signatures
// come from libpulse's own headers.
#pragma once

#include <pulse/pulseaudio.h>

#include <expected>
#include <string>

namespace orvane {

#define ORVANE_LIBPULSE_FUNCTIONS(X)   \
  X(pa_get_library_version)            \
  X(pa_strerror)                       \
  X(pa_threaded_mainloop_new)          \
  X(pa_threaded_mainloop_free)         \
  X(pa_threaded_mainloop_start)        \
  X(pa_threaded_mainloop_stop)         \
  X(pa_threaded_mainloop_lock)         \
  X(pa_threaded_mainloop_unlock)       \
  X(pa_threaded_mainloop_get_api)      \
  X(pa_context_new)                    \
  X(pa_context_unref)                  \
  X(pa_context_connect)                \
  X(pa_context_disconnect)             \
  X(pa_context_get_state)              \
  X(pa_context_errno)                  \
  X(pa_context_set_state_callback)     \
  X(pa_context_set_subscribe_callback) \
  X(pa_context_subscribe)              \
  X(pa_context_get_server_info)        \
  X(pa_context_get_sink_info_list)     \
  X(pa_context_get_source_info_list)   \
  X(pa_operation_unref)                \
  X(pa_operation_cancel)               \
  X(pa_channel_map_init_extend)        \
  X(pa_stream_new)                     \
  X(pa_stream_unref)                   \
  X(pa_stream_get_state)               \
  X(pa_stream_set_state_callback)      \
  X(pa_stream_set_read_callback)       \
  X(pa_stream_set_write_callback)      \
  X(pa_stream_connect_record)          \
  X(pa_stream_connect_playback)        \
  X(pa_stream_disconnect)              \
  X(pa_stream_peek)                    \
  X(pa_stream_drop)                    \
  X(pa_stream_write)

struct Libpulse {
#define ORVANE_LIBPULSE_POINTER(name) decltype(&::name) name = nullptr;
  ORVANE_LIBPULSE_FUNCTIONS(ORVANE_LIBPULSE_POINTER)
#undef ORVANE_LIBPULSE_POINTER

  // Opens the library at `path` (a file name is looked up as the dynamic
  // loader does) and looks up every function, or none: the error names the
  // library or the first function missing. The library stays loaded until
  // the process exits, since its threads may keep state of it to the end.
  static std::expected<Libpulse, std::string> load(const std::string& path);
};

// Where libpulse is looked for: ORVANE_LIBPULSE_PATH, else libpulse.so.0.
std::string libpulse_path();

}  // namespace orvane
