#include "capture/capture_worker.h"

#include <unistd.h>

#include <bit>
#include <cassert>
#include <span>
#include <utility>
#include <vector>

#include "sample_encoding.h"
#include "vad/ort_init.h"

namespace orvane {

namespace {

// ONNX Runtime cannot be used in a child forked from the process that
// started it. getpid runs only once the runtime has been started.
EngineResult<void> check_runtime_process() {
  const std::uint32_t* init_pid = ort_init_pid().get();
  if (init_pid == nullptr) return {};
  const auto current_pid = static_cast<std::uint32_t>(::getpid());
  if (current_pid != *init_pid) {
    return std::unexpected(EngineError::RuntimeUsedAfterFork{*init_pid, current_pid});
  }
  return {};
}

// The mean of each frame's channels, into `mono` (kept by the caller, so its
// storage is reused). Summed in double: n equal values (n up to 32) give the
// value back exactly, so a signal copied to every channel scores as mono.
std::span<const float> frame_means(std::span<const float> chunk, std::size_t channels,
                                   std::vector<float>& mono) {
  mono.resize(chunk.size() / channels);
  for (std::size_t frame = 0; frame < mono.size(); ++frame) {
    double sum = 0.0;
    for (std::size_t c = 0; c < channels; ++c) sum += chunk[frame * channels + c];
    mono[frame] = static_cast<float>(sum / static_cast<double>(channels));
  }
  return mono;
}

// Publishes the chunk's score only when it completed a model window; errors
// are dropped and leave the last score in place. The model hears one mono
// stream: a single channel as it is, several as their frames' means.
void score_chunk(CaptureWorkerContext& context, std::span<const float> chunk,
                 std::vector<float>& mono) {
  if (!check_runtime_process()) return;
  const auto score = context.vad->process(
      context.channels > 1 ? frame_means(chunk, context.channels, mono) : chunk);
  if (score && score->windows > 0) {
    context.vad_probability->store(std::bit_cast<std::uint32_t>(score->probability),
                                   std::memory_order_relaxed);
  }
}

// Scores, converts and delivers every complete chunk at the front of
// pending; returns how many samples they took.
std::size_t deliver_complete_chunks(CaptureWorkerContext& context, std::span<const float> pending,
                                    std::vector<float>& mono) {
  const std::size_t chunk_samples = context.chunk_samples;
  std::size_t taken = 0;
  while (pending.size() - taken >= chunk_samples) {
    const auto chunk = pending.subspan(taken, chunk_samples);
    if (context.vad != nullptr) score_chunk(context, chunk, mono);
    context.callback->deliver(
        encode_samples(chunk, context.format, context.callback->spare_bytes()));
    taken += chunk_samples;
  }
  return taken;
}

// The receive loop; returns when running is found clear or the channel
// disconnects. A partial chunk goes with the accumulator, never delivered.
void deliver_until_stopped(CaptureWorkerContext& context) {
  assert(context.chunk_samples > 0 && context.channels > 0);
  if (context.chunk_samples == 0 || context.channels == 0) return;
  std::vector<float> pending;  // samples not yet in a delivered chunk, oldest first
  pending.reserve(context.chunk_samples);
  std::vector<float> mono;  // a chunk's frame means, for the detector
  while (context.running->load(std::memory_order_relaxed)) {
    InputChunk received = context.chunk_receiver.receive();
    if (received == nullptr) return;
    const std::span<const float> incoming = received->samples;
    if (pending.empty()) {
      // Whole chunks straight from the device buffer; only the rest is kept.
      const std::size_t taken = deliver_complete_chunks(context, incoming, mono);
      pending.assign(incoming.begin() + static_cast<std::ptrdiff_t>(taken), incoming.end());
    } else {
      pending.insert(pending.end(), incoming.begin(), incoming.end());
      const std::size_t taken = deliver_complete_chunks(context, pending, mono);
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(taken));
    }
    context.chunk_receiver.give_back(std::move(received));
  }
}

}  // namespace

void capture_worker(CaptureWorkerContext context) {
  deliver_until_stopped(context);
  context.running.reset();
  { const InputReceiver released = std::move(context.chunk_receiver); }
  context.vad.reset();
  context.vad_probability.reset();
  context.callback.reset();
}

}  // namespace orvane
