/*
 * Tests the output render callback and the output error handler. A `CallbackRig` pairs a queue's
 * sending end with the `OutputCallbackState` that `fill_output_buffer` reads. Each call to
 * `fill_output_buffer` fills one device buffer from the pending chunk, then from the queue, and
 * counts drain markers. It writes silence when samples run out or playing is clear. `DeviceBuffer`
 * pads the buffer with guard bytes to catch writes past the last whole float. The error tests
 * check that `on_output_error` prints one line, clears playing, and so ends a blocked send, which
 * gets its chunk back.
 */
#include "playback/output_callbacks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <expected>
#include <limits>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "sample_bits.h"

namespace orvane {
namespace {

using testing::bits_of;

using Chunk = std::vector<float>;
// A drain marker queued between sample chunks. The callback counts each one it passes in
// `drains_completed`.
const OutputChunk kMarker = DrainMarker{};

// first, first + 1, ... : every sample tells where it came from.
Chunk ramp(float first, std::size_t count) {
  Chunk samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = first + static_cast<float>(i);
  return samples;
}

Chunk silence(std::size_t count) { return Chunk(count, 0.0f); }

Chunk join(Chunk a, const Chunk& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A render callback over a fresh queue; the test keeps a sending end.
struct CallbackRig {
  // This delegates to the private constructor that takes a fresh queue's two ends. Playing is
  // stored last, so a rig can start stopped with pending samples.
  explicit CallbackRig(Chunk pending = {}, bool playing = true) : CallbackRig(make_output_queue()) {
    // Through the queue, as the rest of a chunk always comes.
    if (!pending.empty()) {
      queue({std::move(pending)});
      state.pending = std::get<Chunk>(*state.chunk_receiver.try_receive());
    }
    state.playing->store(playing);
  }

  void queue(std::vector<OutputChunk> chunks) {
    // The flag stays true, so sends are never cut short here, and ASSERT works because this
    // function returns void.
    const std::atomic<bool> open{true};
    for (OutputChunk& chunk : chunks) ASSERT_TRUE(sender.send(std::move(chunk), open).has_value());
  }

  // This takes everything still queued without blocking, to show what the callback left untouched.
  std::vector<OutputChunk> left_in_queue() {
    std::vector<OutputChunk> chunks;
    while (auto chunk = state.chunk_receiver.try_receive()) chunks.push_back(std::move(*chunk));
    return chunks;
  }

  std::uint64_t drains() const { return state.drains_completed->load(); }

  OutputSender sender;
  OutputCallbackState state;

 private:
  // The state starts with the receiving end, an empty pending chunk, playing set and a drain count
  // of 0.
  explicit CallbackRig(OutputQueue ends)
      : sender(std::move(ends.sender)),
        state{std::move(ends.receiver),
              {},
              std::make_shared<std::atomic<bool>>(true),
              std::make_shared<std::atomic<std::uint64_t>>(0)} {}
};

// Bytes that still hold this value after a call were not written.
constexpr std::uint8_t kUntouched = 0xAB;
constexpr std::size_t kGuardBytes = 8;

// One device buffer of `byte_size` bytes, followed by guard bytes; all of it
// starts out as kUntouched.
struct DeviceBuffer {
  explicit DeviceBuffer(std::size_t byte_size)
      : byte_size(byte_size), bytes(byte_size + kGuardBytes, kUntouched) {}

  Chunk samples() const {
    Chunk out(byte_size / sizeof(float));
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
  }

  bool untouched_after_samples() const {
    // This starts at `byte_size` rounded down to whole floats. For a size of 35 it starts at byte
    // 32, so the 3 trailing bytes and the guard must keep 0xAB.
    for (std::size_t i = byte_size / sizeof(float) * sizeof(float); i < bytes.size(); ++i) {
      if (bytes[i] != kUntouched) return false;
    }
    return true;
  }

  std::size_t byte_size;
  std::vector<std::uint8_t> bytes;
};

struct ExpectedBuffer {
  Chunk samples;
  // The cumulative drain count after this buffer's call, not the count added by it.
  std::uint64_t drains_after;
};

struct FillCase {
  const char* name;
  std::size_t byte_size;
  Chunk pending;
  std::vector<OutputChunk> queued;
  bool playing;
  std::vector<ExpectedBuffer> buffers;  // one fill_output_buffer call each
  Chunk pending_after;
  std::vector<OutputChunk> left_in_queue;
};

constexpr std::size_t kN = 8;  // samples per buffer in most cases
constexpr std::size_t kBytes = kN * sizeof(float);

std::vector<FillCase> fill_cases() {
  // Bits are compared through `bits_of` because a NaN never equals itself and -0.0 equals 0.0
  // under float ==.
  const float nan_with_payload = std::bit_cast<float>(std::uint32_t{0x7fc12345});
  const float inf = std::numeric_limits<float>::infinity();
  const float denormal = std::numeric_limits<float>::denorm_min();
  const Chunk odd_values = {nan_with_payload, -inf, -0.0f, denormal, 2.5f, 1e30f, -1.0f, inf};
  return {
      {"empty queue and pending: silence, nothing counted",
       kBytes,
       {},
       {},
       true,
       {{silence(kN), 0}},
       {},
       {}},
      {"a chunk of exactly n then a marker: the marker waits for the next buffer",
       kBytes,
       {},
       {ramp(1, kN), kMarker},
       true,
       {{ramp(1, kN), 0}, {silence(kN), 1}},
       {},
       {}},
      {"a marker at the head is counted and the next chunk fills the buffer",
       kBytes,
       {},
       {kMarker, ramp(1, kN)},
       true,
       {{ramp(1, kN), 1}},
       {},
       {}},
      {"a chunk of n + 5: the next buffer begins with its last 5",
       kBytes,
       {},
       {ramp(1, kN + 5), ramp(101, 3)},
       true,
       {{ramp(1, kN), 0}, {join(ramp(kN + 1, 5), ramp(101, 3)), 0}},
       {},
       {}},
      {"pending of 2n + 3 fills two buffers alone and begins the third",
       kBytes,
       ramp(1, 2 * kN + 3),
       {kMarker, ramp(101, kN)},
       true,
       {{ramp(1, kN), 0}, {ramp(kN + 1, kN), 0}, {join(ramp(2 * kN + 1, 3), ramp(101, 5)), 1}},
       ramp(106, 3),
       {}},
      {"chunks of n / 2: two per buffer, nothing pending",
       kBytes,
       {},
       {ramp(1, 4), ramp(5, 4), ramp(9, 4), ramp(13, 4)},
       true,
       {{ramp(1, kN), 0}, {ramp(9, kN), 0}},
       {},
       {}},
      {"markers between short chunks count in the same buffer, then silence",
       kBytes,
       {},
       {ramp(1, 3), kMarker, ramp(4, 3), kMarker},
       true,
       {{join(ramp(1, 6), silence(2)), 2}},
       {},
       {}},
      {"playing clear: the queue is dropped, its markers counted, pending emptied",
       kBytes,
       ramp(1, 3),
       {ramp(11, kN), kMarker, ramp(21, 4), kMarker},
       false,
       {{silence(kN), 2}},
       {},
       {}},
      {"a byte size that is no multiple of 4: whole floats only",
       kBytes + 3,
       {},
       {ramp(1, 20)},
       true,
       {{ramp(1, kN), 0}},
       ramp(kN + 1, 20 - kN),
       {}},
      {"under 4 bytes: nothing written, nothing taken",
       3,
       {},
       {kMarker, ramp(1, 2)},
       true,
       {{{}, 0}},
       {},
       {kMarker, ramp(1, 2)}},
      {"silence when playing is clear also fills a short buffer",
       2 * sizeof(float),
       {},
       {kMarker},
       false,
       {{silence(2), 1}},
       {},
       {}},
      {"samples are copied bit for bit", kBytes, {}, {odd_values}, true, {{odd_values, 0}}, {}, {}},
  };
}

// This copies only the part of `pending` that has not yet been played.
Chunk rest_of(const OutputCallbackState& state) {
  return Chunk(state.pending_rest().begin(), state.pending_rest().end());
}

TEST(FillOutputBufferTest, Cases) {
  for (const FillCase& c : fill_cases()) {
    SCOPED_TRACE(c.name);
    CallbackRig rig(c.pending, c.playing);
    rig.queue(c.queued);
    for (std::size_t call = 0; call < c.buffers.size(); ++call) {
      SCOPED_TRACE("buffer " + std::to_string(call));
      // A fresh buffer for each call means the guard check sees only this call's writes.
      DeviceBuffer buffer(c.byte_size);
      fill_output_buffer(rig.state, buffer.bytes.data(), c.byte_size);
      EXPECT_EQ(bits_of(buffer.samples()), bits_of(c.buffers[call].samples));
      EXPECT_TRUE(buffer.untouched_after_samples());
      EXPECT_EQ(rig.drains(), c.buffers[call].drains_after);
    }
    EXPECT_EQ(rest_of(rig.state), c.pending_after);
    EXPECT_EQ(rig.left_in_queue(), c.left_in_queue);
  }
}

// A chunk of 26 samples plays 8 per call, so four calls play 8, 8, 8 and 2 followed by silence.
// Clearing playing instead drops the rest. Either way, `pending` ends empty with no capacity.
TEST(FillOutputBufferTest, ALongChunkPlaysFromItsOwnStorage) {
  // The rest of a long chunk is not copied: the chunk itself becomes
  // `pending`, read from a position that moves forward.
  struct Case {
    const char* name;
    bool stop_midway;
  };
  for (const Case c : {Case{"played to its end", false}, Case{"dropped by a stop", true}}) {
    SCOPED_TRACE(c.name);
    CallbackRig rig;
    Chunk chunk = ramp(1, 3 * kN + 2);
    const float* storage = chunk.data();
    std::vector<OutputChunk> chunks;
    chunks.emplace_back(std::move(chunk));
    rig.queue(std::move(chunks));
    DeviceBuffer buffer(kBytes);
    fill_output_buffer(rig.state, buffer.bytes.data(), kBytes);
    EXPECT_EQ(rig.state.pending.data(), storage);
    EXPECT_EQ(rest_of(rig.state), ramp(kN + 1, 2 * kN + 2));
    if (c.stop_midway) rig.state.playing->store(false);
    for (int call = 0; call < 3; ++call) {
      fill_output_buffer(rig.state, buffer.bytes.data(), kBytes);
    }
    EXPECT_TRUE(rig.state.pending.empty());
    EXPECT_EQ(rig.state.pending.capacity(), 0u);  // handed back, not kept or freed here
  }
}

// With playing clear, each round's chunk is dropped and its marker still counted, so the drain
// count rises by one per round.
TEST(FillOutputBufferTest, DiscardsChunksQueuedAfterPlayingWasCleared) {
  // Senders that were not waiting may still add to a stopped stream's queue;
  // each buffer drops what came in meanwhile and counts its markers.
  CallbackRig rig({}, false);
  DeviceBuffer buffer(kBytes);
  for (std::uint64_t round = 1; round <= 3; ++round) {
    rig.queue({ramp(1, kN), kMarker});
    fill_output_buffer(rig.state, buffer.bytes.data(), kBytes);
    EXPECT_EQ(bits_of(buffer.samples()), bits_of(silence(kN)));
    EXPECT_EQ(rig.drains(), round);
  }
  EXPECT_TRUE(rig.left_in_queue().empty());
}

// The message is printed after the prefix "orvane: audio output error: " and ends with a newline.
TEST(OutputErrorTest, WritesOneLineThenClearsPlaying) {
  auto [sender, receiver] = make_output_queue();
  OutputErrorState state{std::make_shared<std::atomic<bool>>(true), sender};
  ::testing::internal::CaptureStderr();
  on_output_error(state,
                  "The requested device is no longer available. For example, it has "
                  "been unplugged.");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "orvane: audio output error: The requested device is no longer available. For "
            "example, it has been unplugged.\n");
  EXPECT_FALSE(state.playing->load());
}

// The queue is filled to capacity so that the writer's send blocks. The loop waits until that send
// is counted as waiting. Clearing playing, which the send watches, must end the wait with an error
// that returns the chunk. The jthread joins at the end of its scope, before `result` is read.
TEST(OutputErrorTest, EndsTheWaitOfASenderOnTheFullQueue) {
  auto [sender, receiver] = make_output_queue();
  OutputErrorState state{std::make_shared<std::atomic<bool>>(true), sender};
  for (std::size_t i = 0; i < kOutputQueueCapacity; ++i) {
    ASSERT_TRUE(sender.send(std::vector<float>{1.0f}, *state.playing).has_value());
  }
  SendResult result;
  ::testing::internal::CaptureStderr();
  {
    std::jthread writer([&] {
      result = sender.send(std::vector<float>{2.0f, 3.0f}, *state.playing);
    });
    while (sender.waiter_count() == 0) std::this_thread::yield();
    on_output_error(state, "render failed");
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "orvane: audio output error: render failed\n");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().chunk, OutputChunk(std::vector<float>{2.0f, 3.0f}));
}

}  // namespace
}  // namespace orvane
