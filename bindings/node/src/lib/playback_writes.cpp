// write and writeAsync of OrvaneOutputBridge. Everything that touches the
// object or the Buffer runs on the JavaScript thread; writeAsync leaves only
// the send, which may wait for room, to the worker pool, in call order.
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "lib/playback_class.h"
#include "napi/async_work.h"
#include "napi/buffer.h"
#include "napi/values.h"
#include "playback/queue_writes.h"
#include "sample_decoding.h"

namespace orvane::node {

namespace {

std::vector<float> to_samples(SampleFormat format, std::span<const std::uint8_t> bytes) {
  return format == SampleFormat::Float32 ? float32_bytes_to_samples(bytes)
                                         : int16_bytes_to_samples(bytes);
}

// Reads the Buffer and, when it has bytes, opens the stream and converts
// them. Nothing for an empty Buffer, which opens no stream; the samples,
// perhaps none, otherwise. The Buffer's reference is released before this
// returns, so any error is thrown after it.
napi::JsResult<std::optional<std::vector<float>>> read_samples(napi_env env,
                                                               PlaybackObject& playback,
                                                               napi_value value) {
  auto buffer = napi::HeldBuffer::read(env, value);
  if (!buffer) return std::unexpected(buffer.error());
  if (buffer->bytes().empty()) return std::nullopt;
  if (auto opened = open_playback(playback); !opened) {
    return std::unexpected(opened.error());
  }
  return to_samples(playback.format, buffer->bytes());
}

napi::JsResult<void> to_js(EngineResult<void> result) {
  if (!result) return std::unexpected(engine_error_to_js(std::move(result.error())));
  return {};
}

// Sends in slices: a queue still full after one hands the samples back and
// the task runs again, at the front of the line until they are in.
class WriteTask final : public napi::AsyncTask {
 public:
  WriteTask(std::shared_ptr<PlaybackLine> line, std::optional<OutputQueueHandle> queue_handle,
            std::optional<std::vector<float>> samples)
      : place_(std::move(line)),
        queue_handle_(std::move(queue_handle)),
        samples_(std::move(samples)) {}

  const LinePlace& place() const { return place_; }

  void compute() override {
    std::optional<std::vector<float>> samples = std::exchange(samples_, std::nullopt);
    if (!queue_handle_ || !samples) return;
    auto sent = send_samples_until(*queue_handle_, std::move(*samples),
                                   std::chrono::steady_clock::now() + kTaskSlice);
    if (!sent) {
      result_ = std::unexpected(engine_error_to_js(std::move(sent.error())));
    } else if (auto* full = std::get_if<QueueStillFull>(&*sent)) {
      samples_ = std::move(full->samples);
    }
  }

  bool runs_again(napi_env /*env*/) override {
    if (samples_) return true;
    place_.leave();
    return false;
  }

  napi::JsResult<napi_value> settle(napi_env env) override {
    if (!result_) return std::unexpected(std::move(result_.error()));
    return napi::get_undefined(env);
  }

 private:
  // Handed from the JavaScript thread to the pool and back; the host orders
  // each compute before the completion that follows it, so none needs a lock.
  LinePlace place_;                                // JavaScript thread
  std::optional<OutputQueueHandle> queue_handle_;  // absent for an empty Buffer
  std::optional<std::vector<float>> samples_;      // present while still to be sent
  napi::JsResult<void> result_;                    // set by compute
};

}  // namespace

napi::JsResult<napi_value> playback_write(napi_env env, PlaybackObject& playback,
                                          napi_value buffer) {
  auto samples = read_samples(env, playback, buffer);
  if (!samples) return std::unexpected(std::move(samples.error()));
  if (*samples) {
    auto sent = to_js(send_samples(*playback.queue_handle, std::move(**samples)));
    if (!sent) return std::unexpected(std::move(sent.error()));
  }
  return napi::get_undefined(env);
}

napi::JsResult<napi_value> playback_write_async(napi_env env, PlaybackObject& playback,
                                                napi_value buffer) {
  auto samples = read_samples(env, playback, buffer);
  if (!samples) return std::unexpected(std::move(samples.error()));
  std::optional<OutputQueueHandle> handle;
  if (*samples) handle = playback.queue_handle;
  std::shared_ptr<PlaybackLine> line = line_in(playback.async_line, env);
  auto task = std::make_unique<WriteTask>(line, std::move(handle), std::move(*samples));
  const LinePlace& place = task->place();
  return line->join(place, std::move(task));
}

}  // namespace orvane::node
