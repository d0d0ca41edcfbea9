#include "playback/output_callbacks.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <utility>
#include <variant>

#include "stderr_line.h"

namespace orvane {
namespace {

constexpr std::size_t kSampleBytes = sizeof(float);

// The device buffer as a run of float slots, written through byte copies so
// that its alignment does not matter.
class SampleWriter {
 public:
  SampleWriter(void* data, std::size_t samples)
      : bytes_(static_cast<std::byte*>(data)), size_(samples) {}

  std::size_t room() const { return size_ - position_; }
  bool full() const { return position_ == size_; }

  // `samples` must fit into room().
  void copy(std::span<const float> samples) {
    if (samples.empty()) return;
    std::memcpy(bytes_ + position_ * kSampleBytes, samples.data(), samples.size_bytes());
    position_ += samples.size();
  }

  void fill_silence() {
    if (full()) return;
    std::memset(bytes_ + position_ * kSampleBytes, 0, room() * kSampleBytes);
    position_ = size_;
  }

 private:
  std::byte* bytes_;
  std::size_t size_;
  std::size_t position_ = 0;
};

void count_marker(OutputCallbackState& state) {
  state.drains_completed->fetch_add(1, std::memory_order_relaxed);
}

void give_back_pending(OutputCallbackState& state) {
  state.chunk_receiver.give_back(std::move(state.pending));
  state.pending = {};  // moved from: owns nothing
  state.pending_played = 0;
}

// The stream has ended: nothing queued will be played, but its markers
// still count so that no drain waits on them.
void discard_queue(OutputCallbackState& state, OutputTake& take) {
  if (!state.pending.empty()) give_back_pending(state);
  while (std::optional<OutputChunk> chunk = take.next()) {
    if (auto* samples = std::get_if<std::vector<float>>(&*chunk)) {
      state.chunk_receiver.give_back(std::move(*samples));
    } else {
      count_marker(state);
    }
  }
}

void take_from_pending(OutputCallbackState& state, SampleWriter& out) {
  const std::span<const float> rest = state.pending_rest();
  const std::size_t taken = std::min(out.room(), rest.size());
  out.copy(rest.first(taken));
  state.pending_played += taken;
  if (state.pending_played == state.pending.size() && !state.pending.empty()) {
    give_back_pending(state);
  }
}

void take_from_queue(OutputCallbackState& state, OutputTake& take, SampleWriter& out) {
  while (!out.full()) {
    std::optional<OutputChunk> chunk = take.next();
    if (!chunk) {
      out.fill_silence();
      return;
    }
    auto* samples = std::get_if<std::vector<float>>(&*chunk);
    if (samples == nullptr) {
      count_marker(state);
      continue;
    }
    if (samples->size() <= out.room()) {
      out.copy(*samples);
      state.chunk_receiver.give_back(std::move(*samples));
      continue;
    }
    const std::size_t fitting = out.room();
    out.copy(std::span<const float>(*samples).first(fitting));
    state.pending = std::move(*samples);
    state.pending_played = fitting;
  }
}

}  // namespace

void fill_output_buffer(OutputCallbackState& state, void* data, std::size_t byte_size) {
  SampleWriter out(data, byte_size / kSampleBytes);
  // Bounded by what is queued now, however fast senders refill the queue.
  OutputTake take(state.chunk_receiver);
  if (!state.playing->load(std::memory_order_relaxed)) {
    discard_queue(state, take);
    out.fill_silence();
    return;
  }
  take_from_pending(state, out);
  // A full buffer leaves whatever is queued, markers included, for the next.
  if (!out.full()) take_from_queue(state, take, out);
}

void on_output_error(OutputErrorState& state, std::string_view text) {
  write_stderr_line("orvane: audio output error: ", text);
  clear_playing(*state.playing, state.chunk_sender);
}

}  // namespace orvane
