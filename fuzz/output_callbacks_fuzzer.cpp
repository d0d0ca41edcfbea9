// fill_output_buffer fed a random sequence of queued chunks (empty ones
// too), drain markers, device buffers of any size and a stop. Every sample comes out once and in
// order, then silence, and silence only once everything queued has played;
// each marker is counted once, never before the samples queued ahead of it;
// bytes past the whole floats of a buffer are left alone.
#include <fuzzer/FuzzedDataProvider.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "playback/output_callbacks.h"

namespace orvane {
namespace {

constexpr std::uint8_t kUntouched = 0xAB;
constexpr std::size_t kGuardBytes = 8;
// Sample values count up from 1, so that each one tells its place and none
// is silence; floats hold every whole number up to 2^24 exactly.
constexpr std::uint64_t kMaxSamples = std::uint64_t{1} << 22;

struct Queued {
  bool marker;
  std::uint64_t samples_before;  // samples queued ahead of it
  std::uint64_t length;          // samples; 0 for a marker
};

class Player {
 public:
  Player() : Player(make_output_queue()) {}

  bool has_room() const { return queued_.size() - received_ < kOutputQueueCapacity; }

  void queue_chunk(std::uint64_t length) {
    std::vector<float> chunk(length);
    for (std::uint64_t i = 0; i < length; ++i) chunk[i] = static_cast<float>(sent_samples_ + i + 1);
    queued_.push_back({false, sent_samples_, length});
    sent_samples_ += length;
    send(std::move(chunk));
  }

  void queue_marker() {
    queued_.push_back({true, sent_samples_, 0});
    ++sent_markers_;
    send(DrainMarker{});
  }

  void stop() { state_.playing->store(false); }
  bool playing() const { return state_.playing->load(); }
  std::uint64_t sent_samples() const { return sent_samples_; }
  std::uint64_t unplayed() const { return sent_samples_ - played_; }

  void render(std::size_t byte_size) {
    std::vector<std::uint8_t> bytes(byte_size + kGuardBytes, kUntouched);
    fill_output_buffer(state_, bytes.data(), byte_size);
    const std::size_t floats = byte_size / sizeof(float);
    for (std::size_t i = floats * sizeof(float); i < bytes.size(); ++i) {
      fuzz::require(bytes[i] == kUntouched, "a byte past the whole floats was written");
    }
    bool silent = false;
    for (std::size_t i = 0; i < floats; ++i) {
      float sample;
      std::memcpy(&sample, bytes.data() + i * sizeof(float), sizeof sample);
      if (sample == 0.0f) {
        silent = true;
        continue;
      }
      fuzz::require(playing(), "audio after the stop");
      fuzz::require(!silent, "audio after silence in one buffer");
      fuzz::require(sample == static_cast<float>(played_ + 1), "a sample out of order");
      ++played_;
    }
    const std::uint64_t drains = state_.drains_completed->load();
    fuzz::require(drains >= counted_markers_, "the marker count went down");
    fuzz::require(drains <= sent_markers_, "more markers counted than queued");
    if (!playing()) {
      fuzz::require(drains == sent_markers_, "a marker left uncounted after the stop");
      received_ = queued_.size();
      counted_markers_ = drains;
      return;
    }
    if (silent) {
      fuzz::require(played_ == sent_samples_, "silence while audio was queued");
      fuzz::require(drains == sent_markers_, "silence while a marker was queued");
    }
    account_received(drains, silent);
  }

  void check_finished() const {
    fuzz::require(!playing() || played_ == sent_samples_, "queued audio never played");
    fuzz::require(state_.drains_completed->load() == sent_markers_, "a marker never counted");
  }

 private:
  explicit Player(OutputQueue ends)
      : sender_(std::move(ends.sender)),
        state_{std::move(ends.receiver),
               {},
               std::make_shared<std::atomic<bool>>(true),
               std::make_shared<std::atomic<std::uint64_t>>(0)} {}

  // Only called with room, so the send never waits.
  void send(OutputChunk chunk) {
    const std::atomic<bool> open{true};
    fuzz::require(sender_.send(std::move(chunk), open).has_value(), "a send refused");
  }

  // The callback takes items in order. Known taken: a chunk once any of its
  // samples has played, a marker once it is counted (and no sooner than the
  // samples ahead of it have all played), whatever is ahead of those, and
  // everything once a buffer went silent. An empty chunk shows nothing.
  void account_received(std::uint64_t drains, bool silent) {
    std::size_t known = received_;
    for (std::size_t i = received_; i < queued_.size(); ++i) {
      const Queued& item = queued_[i];
      if (item.marker) {
        if (counted_markers_ == drains) break;
        fuzz::require(played_ >= item.samples_before, "a marker counted before its audio played");
        ++counted_markers_;
        known = i + 1;
      } else if (item.length > 0) {
        if (played_ <= item.samples_before) break;
        known = i + 1;
      }
    }
    fuzz::require(counted_markers_ == drains, "a marker counted out of order");
    received_ = silent ? queued_.size() : known;
  }

  OutputSender sender_;
  OutputCallbackState state_;
  std::vector<Queued> queued_;
  std::size_t received_ = 0;  // items the callback has taken, from the front
  std::uint64_t sent_samples_ = 0;
  std::uint64_t sent_markers_ = 0;
  std::uint64_t played_ = 0;
  std::uint64_t counted_markers_ = 0;
};

}  // namespace
}  // namespace orvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using orvane::Player;
  FuzzedDataProvider input(data, size);
  Player player;
  while (input.remaining_bytes() > 0 && player.playing()) {
    const int action = input.ConsumeIntegralInRange(0, 7);
    const bool queueing = action < 5 && player.has_room();
    if (queueing && action < 4) {
      const auto length = input.ConsumeIntegralInRange<std::uint64_t>(0, 3000);
      if (player.sent_samples() + length > orvane::kMaxSamples) break;
      player.queue_chunk(length);
    } else if (queueing) {
      player.queue_marker();
    } else if (action == 7 && input.ConsumeBool()) {
      player.stop();
      player.render(input.ConsumeIntegralInRange<std::size_t>(0, 4099));
    } else {
      player.render(input.ConsumeIntegralInRange<std::size_t>(0, 16387));
    }
  }
  // Play out whatever is left, then one buffer of silence.
  while (player.playing() && player.unplayed() > 0) player.render(16384);
  player.render(64);
  player.check_finished();
  return 0;
}
