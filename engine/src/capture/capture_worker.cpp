#include "capture/capture_worker.h"

#include <unistd.h>

#include <bit>
#include <cassert>
#include <span>
#include <utility>
#include <vector>

#include "capture/sample_encoding.h"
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

// Publishes the chunk's score only when it completed a model window; errors
// are dropped and leave the last score in place.
void score_chunk(SileroVad& vad, std::span<const float> chunk,
                 std::atomic<std::uint32_t>& vad_probability) {
  if (!check_runtime_process()) return;
  const auto score = vad.process(chunk);
  if (score && score->windows > 0) {
    vad_probability.store(std::bit_cast<std::uint32_t>(score->probability),
                          std::memory_order_relaxed);
  }
}

// Scores, converts and delivers every complete chunk at the front of
// pending; returns how many samples they took.
std::size_t deliver_complete_chunks(CaptureWorkerContext& context, std::span<const float> pending) {
  const std::size_t chunk_samples = context.chunk_samples;
  std::size_t taken = 0;
  while (pending.size() - taken >= chunk_samples) {
    const auto chunk = pending.subspan(taken, chunk_samples);
    if (context.vad != nullptr) score_chunk(*context.vad, chunk, *context.vad_probability);
    context.callback->deliver(encode_samples(chunk, context.format));
    taken += chunk_samples;
  }
  return taken;
}

// The receive loop; returns when running is found clear or the channel
// disconnects. A partial chunk goes with the accumulator, never delivered.
void deliver_until_stopped(CaptureWorkerContext& context) {
  assert(context.chunk_samples > 0);
  if (context.chunk_samples == 0) return;
  std::vector<float> pending;  // samples not yet in a delivered chunk, oldest first
  pending.reserve(context.chunk_samples);
  while (context.running->load(std::memory_order_relaxed)) {
    auto received = context.chunk_receiver.receive();
    if (!received) return;
    pending.insert(pending.end(), received->samples.begin(), received->samples.end());
    const std::size_t taken = deliver_complete_chunks(context, pending);
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(taken));
  }
}

}  // namespace

void capture_worker(CaptureWorkerContext context) {
  deliver_until_stopped(context);
  context.running.reset();
  { const ChunkReceiver released = std::move(context.chunk_receiver); }
  context.vad.reset();
  context.vad_probability.reset();
  context.callback.reset();
}

}  // namespace orvane
