#include "playback/playback_session.h"

#include <cstring>
#include <string>
#include <utility>

#include "sample_decoding.h"

namespace orvane {

PlaybackSession::PlaybackSession(OpenedOutput opened)
    : config_(std::move(opened.config)), format_(opened.format) {}

PlaybackSession::~PlaybackSession() {
  stop();
  if (waiter_) waiter_->finish();
}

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
  if (!*samples) return {};
  auto sent = send_samples(stream_->handle(), std::move(**samples), keep_waiting);
  if (!sent) return std::unexpected(engine_error_to_js(std::move(sent.error())));
  return {};
}

void PlaybackSession::drain(const KeepWaiting& keep_waiting) {
  if (stream_) drain_queue(stream_->handle(), keep_waiting);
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

std::expected<void, JsError> PlaybackSession::wait_for(PlaybackRequest request,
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
  if (!stream_) return;
  close_output_stream(*stream_);
  stream_.reset();
}

bool PlaybackSession::is_playing() const { return stream_ && stream_->is_playing(); }

void PlaybackSession::abandon_waits() {
  if (!waiter_) return stop();
  waiter_->abandon([this] { stop(); });
}

}  // namespace orvane
