#include "playback/playback_session.h"

#include <cstring>
#include <string>
#include <utility>

#include "sample_decoding.h"

namespace orvane {

PlaybackSession::PlaybackSession(OpenedOutput opened)
    : config_(std::move(opened.config)), format_(opened.format) {}

namespace {

// What the collector is told a session holds, so that dropped speakers are
// collected before their threads and their audio pile up: the samples it
// has queued or holds for waiting writes, as they are, and a fixed weight
// for each thread. An open stream runs three (the device's I/O thread and
// two device-watch threads), whose cost is mostly outside the heap's sight:
// a stack's reservation (512 KiB on macOS, 8 MiB on Linux, little of either
// committed) and the kernel's side. Counted at 912 KiB each, which keeps
// 1000 speakers dropped one a turn at real time near 100 threads at their
// peak (bench/playback_threads_js.js). The waiter runs on a 256 KiB stack.
constexpr std::size_t kStreamThreadBytes = 3 * 912 * 1024;
constexpr std::size_t kWaiterBytes = 256 * 1024;

}  // namespace

PlaybackSession::~PlaybackSession() { stop(); }

std::expected<void, JsError> PlaybackSession::open_output_stream() {
  // A stream that failed stays in place until stop(): writes fail on it.
  if (stream_) return {};
  auto started = start_output_stream(config_);
  if (!started) return std::unexpected(engine_error_to_js(std::move(started.error())));
  stream_ = std::move(*started);
  return {};
}

std::expected<std::optional<std::vector<float>>, JsError> PlaybackSession::samples_of(
    std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  if (auto opened = open_output_stream(); !opened) return std::unexpected(opened.error());
  return decode_samples(bytes, format_);
}

std::expected<void, JsError> PlaybackSession::write(std::span<const std::uint8_t> bytes,
                                                    const KeepWaiting& keep_waiting) {
  auto samples = samples_of(bytes);
  if (!samples) return std::unexpected(std::move(samples.error()));
  if (!*samples || (*samples)->empty()) return {};
  if (!behind_the_waiter(keep_waiting)) return {};
  auto sent = send_samples(stream_->handle(), std::move(**samples), keep_waiting);
  if (!sent) return std::unexpected(engine_error_to_js(std::move(sent.error())));
  return {};
}

void PlaybackSession::drain(const KeepWaiting& keep_waiting) {
  if (!stream_ || !behind_the_waiter(keep_waiting)) return;
  drain_queue(stream_->handle(), keep_waiting);
}

bool PlaybackSession::behind_the_waiter(const KeepWaiting& keep_waiting) {
  return !waiter_ || waiter_->wait_until_queued(keep_waiting);
}

std::expected<PlaybackRequest, JsError> PlaybackSession::write_request(
    std::span<const std::uint8_t> bytes) {
  auto samples = samples_of(bytes);
  if (!samples) return std::unexpected(std::move(samples.error()));
  PlaybackRequest request{PlaybackRequest::Kind::Write, std::nullopt, {}};
  if (*samples) {
    request.queue = stream_->handle();
    request.samples = std::move(**samples);
  }
  return request;
}

PlaybackRequest PlaybackSession::drain_request() const {
  PlaybackRequest request{PlaybackRequest::Kind::Drain, std::nullopt, {}};
  if (stream_) request.queue = stream_->handle();
  return request;
}

std::expected<void, JsError> PlaybackSession::hand_to_waiter(PlaybackRequest request,
                                                             PlaybackWaiter::Done done) {
  if (!waiter_) {
    auto started = PlaybackWaiter::start();
    if (!started) {
      return std::unexpected(JsError::make(
          Status::GenericFailure, std::string("Failed to spawn the playback waiter thread: ") +
                                      std::strerror(started.error())));
    }
    waiter_ = std::move(*started);
  }
  waiter_->hand(std::move(request), std::move(done));
  return {};
}

void PlaybackSession::stop() {
  // Closed first, so that every wait on the stream ends at once; then the
  // waiter carries out the rest on the closed stream and ends.
  if (stream_) close_output_stream(*stream_);
  if (waiter_) {
    waiter_->finish();
    waiter_.reset();
  }
  stream_.reset();
}

bool PlaybackSession::is_playing() const { return stream_ && stream_->is_playing(); }

void PlaybackSession::abandon_waits() {
  if (waiter_) waiter_->abandon();
  stop();
}

std::size_t PlaybackSession::native_bytes() const {
  std::size_t bytes = 0;
  if (stream_) bytes += kStreamThreadBytes + stream_->chunk_sender.held_bytes();
  if (waiter_) bytes += kWaiterBytes + waiter_->held_bytes();
  return bytes;
}

}  // namespace orvane
