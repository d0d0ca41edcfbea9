// A bare libpulse client, the reference for what the sound server costs a
// program that does nothing else: one stream, or round trips, on a plain
// pa_mainloop in the main thread, asked for the buffer sizes that the
// module asks for.
//   bare_pulse_client record|play <device> <rate> <channels> <frames>
//                     <warm-up seconds> <measured seconds>
//   bare_pulse_client info|info-threaded <round trips> <ms between them>
// record: 32-bit float, fragments of <frames> frames gathered into whole
// buffers of that many frames, as the module gathers them. play: 32-bit
// float, a target length of four <frames>-frame buffers and one buffer as
// the least request, each request filled from a 100 ms chunk of constant
// samples. From the stream's start it waits out the warm-up, prints
// {"begin":true}, and after the measured span prints the process's CPU time,
// the span's wall time and the frames done as one JSON line; then waits for
// the end of its standard input and exits, so that whoever reads the
// process's threads at that line finds them still there.
// info: asks the server for its defaults (pa_context_get_server_info), one
// request at a time with the pause between, and prints the median time from
// request to answer. info-threaded: the same on a pa_threaded_mainloop, each
// request made from the main thread, which waits for the loop's thread to
// hand it the answer, as a client with one connection for many threads must.
#include <pulse/pulseaudio.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

enum class Mode { Record, Play, Info, ThreadedInfo };

struct Options {
  Mode mode = Mode::Record;
  std::string device;
  std::uint32_t rate = 0;
  std::uint8_t channels = 0;
  std::uint32_t frames = 0;
  double warm_up_seconds = 0;
  double measured_seconds = 0;
  int round_trips = 0;
  double pause_ms = 0;
};

struct Client {
  Options options;
  pa_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  std::size_t frame_bytes = 0;
  // record: the buffer being gathered; play: the chunk requests are filled from.
  std::vector<unsigned char> buffer;
  std::size_t position = 0;
  std::size_t frames_done = 0;  // gathered in whole buffers, or written
  std::chrono::steady_clock::time_point began;
  double cpu_began = 0;
  std::vector<double> round_trip_us;
  int exit_code = 0;
};

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void fail(Client& client, const char* what) {
  std::fprintf(stderr, "bare_pulse_client: %s: %s\n", what,
               pa_strerror(pa_context_errno(client.context)));
  client.exit_code = 1;
  pa_mainloop_quit(client.loop, 1);
}

pa_time_event* after(Client& client, double seconds, pa_time_event_cb_t callback) {
  timeval at{};
  pa_timeval_add(pa_gettimeofday(&at), static_cast<pa_usec_t>(seconds * 1e6));
  pa_mainloop_api* api = pa_mainloop_get_api(client.loop);
  return api->time_new(api, &at, callback, &client);
}

// ---- record and play ----

void on_read(pa_stream* stream, std::size_t, void* data) {
  auto& client = *static_cast<Client*>(data);
  for (;;) {
    const void* fragment = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream, &fragment, &bytes) < 0 || bytes == 0) return;
    const auto* from = static_cast<const unsigned char*>(fragment);
    while (bytes > 0) {
      const std::size_t taken = std::min(bytes, client.buffer.size() - client.position);
      // A hole comes as no data: silence.
      if (from != nullptr) {
        std::memcpy(client.buffer.data() + client.position, from, taken);
        from += taken;
      } else {
        std::memset(client.buffer.data() + client.position, 0, taken);
      }
      client.position += taken;
      bytes -= taken;
      if (client.position == client.buffer.size()) {
        client.position = 0;
        client.frames_done += client.options.frames;
      }
    }
    pa_stream_drop(stream);
  }
}

void on_write(pa_stream* stream, std::size_t bytes, void* data) {
  auto& client = *static_cast<Client*>(data);
  while (bytes > 0) {
    const std::size_t taken = std::min(bytes, client.buffer.size() - client.position);
    pa_stream_write(stream, client.buffer.data() + client.position, taken, nullptr, 0,
                    PA_SEEK_RELATIVE);
    client.position = (client.position + taken) % client.buffer.size();
    client.frames_done += taken / client.frame_bytes;
    bytes -= taken;
  }
}

void on_span_end(pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
  auto& client = *static_cast<Client*>(data);
  const double cpu = process_cpu_seconds() - client.cpu_began;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - client.began).count();
  std::printf("{\"cpuSeconds\":%.9f,\"wallSeconds\":%.6f,\"frames\":%zu}\n", cpu, wall,
              client.frames_done);
  std::fflush(stdout);
  pa_mainloop_quit(client.loop, 0);
}

void on_warmed_up(pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
  auto& client = *static_cast<Client*>(data);
  std::printf("{\"begin\":true}\n");
  std::fflush(stdout);
  client.began = std::chrono::steady_clock::now();
  client.cpu_began = process_cpu_seconds();
  client.frames_done = 0;
  after(client, client.options.measured_seconds, on_span_end);
}

void on_stream_state(pa_stream* stream, void* data) {
  auto& client = *static_cast<Client*>(data);
  switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
      after(client, client.options.warm_up_seconds, on_warmed_up);
      break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
      fail(client, "the stream ended");
      break;
    default:
      break;
  }
}

void connect_stream(Client& client) {
  const Options& o = client.options;
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, o.rate, o.channels};
  client.frame_bytes = pa_frame_size(&spec);
  const auto buffer_bytes = static_cast<std::uint32_t>(o.frames * client.frame_bytes);
  client.stream = pa_stream_new(client.context, "bare client", &spec, nullptr);
  pa_stream_set_state_callback(client.stream, on_stream_state, &client);
  constexpr std::uint32_t kUnset = static_cast<std::uint32_t>(-1);
  int connected;
  if (o.mode == Mode::Record) {
    client.buffer.assign(buffer_bytes, 0);
    pa_stream_set_read_callback(client.stream, on_read, &client);
    const pa_buffer_attr attributes{kUnset, kUnset, kUnset, kUnset, buffer_bytes};
    connected = pa_stream_connect_record(client.stream, o.device.c_str(), &attributes,
                                         PA_STREAM_ADJUST_LATENCY);
  } else {
    // A 100 ms chunk of the samples that the JavaScript side writes as int16 0x1111.
    const std::vector<float> chunk(std::size_t(o.rate / 10) * o.channels, 0x1111 / 32768.0f);
    client.buffer.resize(chunk.size() * sizeof(float));
    std::memcpy(client.buffer.data(), chunk.data(), client.buffer.size());
    pa_stream_set_write_callback(client.stream, on_write, &client);
    const pa_buffer_attr attributes{kUnset, 4 * buffer_bytes, kUnset, buffer_bytes, kUnset};
    connected = pa_stream_connect_playback(client.stream, o.device.c_str(), &attributes,
                                           PA_STREAM_ADJUST_LATENCY, nullptr, nullptr);
  }
  if (connected < 0) fail(client, "cannot connect the stream");
}

// ---- info ----

void print_median_round_trip(std::vector<double>& times) {
  std::sort(times.begin(), times.end());
  std::printf("{\"roundTripUs\":%.3f}\n", times[times.size() / 2]);
}

void ask_for_info(pa_mainloop_api*, pa_time_event*, const timeval*, void* data);

void on_info(pa_context*, const pa_server_info*, void* data) {
  auto& client = *static_cast<Client*>(data);
  client.round_trip_us.push_back(
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - client.began)
          .count());
  if (int(client.round_trip_us.size()) < client.options.round_trips) {
    after(client, client.options.pause_ms / 1000, ask_for_info);
    return;
  }
  print_median_round_trip(client.round_trip_us);
  pa_mainloop_quit(client.loop, 0);
}

void ask_for_info(pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
  auto& client = *static_cast<Client*>(data);
  client.began = std::chrono::steady_clock::now();
  pa_operation_unref(pa_context_get_server_info(client.context, on_info, &client));
}

// ---- info-threaded ----

struct ThreadedInfo {
  pa_threaded_mainloop* loop = nullptr;
  bool answered = false;  // under the loop's lock
};

void on_threaded_state(pa_context*, void* data) {
  pa_threaded_mainloop_signal(static_cast<ThreadedInfo*>(data)->loop, 0);
}

void on_threaded_info(pa_context*, const pa_server_info*, void* data) {
  auto& info = *static_cast<ThreadedInfo*>(data);
  info.answered = true;
  pa_threaded_mainloop_signal(info.loop, 0);
}

int threaded_round_trips(const Options& o) {
  ThreadedInfo info;
  info.loop = pa_threaded_mainloop_new();
  pa_context* context = pa_context_new(pa_threaded_mainloop_get_api(info.loop), "bare client");
  pa_context_set_state_callback(context, on_threaded_state, &info);
  int status = 0;
  pa_threaded_mainloop_lock(info.loop);
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
      pa_threaded_mainloop_start(info.loop) < 0) {
    status = 1;
  }
  while (status == 0 && pa_context_get_state(context) != PA_CONTEXT_READY) {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) status = 1;
    if (status == 0) pa_threaded_mainloop_wait(info.loop);
  }
  pa_threaded_mainloop_unlock(info.loop);
  std::vector<double> times;
  for (int i = 0; status == 0 && i < o.round_trips; ++i) {
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(o.pause_ms));
    const auto began = std::chrono::steady_clock::now();
    pa_threaded_mainloop_lock(info.loop);
    info.answered = false;
    pa_operation_unref(pa_context_get_server_info(context, on_threaded_info, &info));
    while (!info.answered) pa_threaded_mainloop_wait(info.loop);
    pa_threaded_mainloop_unlock(info.loop);
    times.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began)
            .count());
  }
  if (status == 0) {
    print_median_round_trip(times);
  } else {
    std::fprintf(stderr, "bare_pulse_client: cannot connect: %s\n",
                 pa_strerror(pa_context_errno(context)));
  }
  pa_threaded_mainloop_stop(info.loop);
  pa_context_disconnect(context);
  pa_context_unref(context);
  pa_threaded_mainloop_free(info.loop);
  return status;
}

// ---- the connection ----

void on_context_state(pa_context* context, void* data) {
  auto& client = *static_cast<Client*>(data);
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
      if (client.options.mode == Mode::Info) {
        after(client, client.options.pause_ms / 1000, ask_for_info);
      } else {
        connect_stream(client);
      }
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      fail(client, "the connection ended");
      break;
    default:
      break;
  }
}

bool parse(int argc, char** argv, Options& o) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if ((mode == "info" || mode == "info-threaded") && argc == 4) {
    o.mode = mode == "info" ? Mode::Info : Mode::ThreadedInfo;
    o.round_trips = std::atoi(argv[2]);
    o.pause_ms = std::atof(argv[3]);
    return o.round_trips > 0 && o.pause_ms >= 0;
  }
  if ((mode != "record" && mode != "play") || argc != 8) return false;
  o.mode = mode == "record" ? Mode::Record : Mode::Play;
  o.device = argv[2];
  o.rate = static_cast<std::uint32_t>(std::atoi(argv[3]));
  o.channels = static_cast<std::uint8_t>(std::atoi(argv[4]));
  o.frames = static_cast<std::uint32_t>(std::atoi(argv[5]));
  o.warm_up_seconds = std::atof(argv[6]);
  o.measured_seconds = std::atof(argv[7]);
  return o.rate > 0 && o.channels > 0 && o.frames > 0 && o.measured_seconds > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Client client;
  if (!parse(argc, argv, client.options)) {
    std::fprintf(stderr,
                 "usage: bare_pulse_client record|play <device> <rate> <channels> <frames> "
                 "<warm-up seconds> <measured seconds>\n"
                 "       bare_pulse_client info|info-threaded <round trips> <ms between them>\n");
    return 2;
  }
  if (client.options.mode == Mode::ThreadedInfo) return threaded_round_trips(client.options);
  client.loop = pa_mainloop_new();
  client.context = pa_context_new(pa_mainloop_get_api(client.loop), "bare client");
  pa_context_set_state_callback(client.context, on_context_state, &client);
  // Only the server that PULSE_SERVER names, never one started for us.
  if (pa_context_connect(client.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    fail(client, "cannot connect");
  } else {
    pa_mainloop_run(client.loop, nullptr);
  }
  if (client.options.mode != Mode::Info && client.exit_code == 0) {
    while (std::getchar() != EOF) {
    }
  }
  pa_context_set_state_callback(client.context, nullptr, nullptr);
  if (client.stream != nullptr) {
    pa_stream_set_state_callback(client.stream, nullptr, nullptr);
    pa_stream_disconnect(client.stream);
    pa_stream_unref(client.stream);
  }
  pa_context_disconnect(client.context);
  pa_context_unref(client.context);
  pa_mainloop_free(client.loop);
  return client.exit_code;
}
