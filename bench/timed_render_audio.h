// An audio system that passes every call on to another (the engine tests'
// forwarding one) and times each call of the render procedure that the
// audio layer installs, on whatever thread the system runs it: its time, its
// time on the CPU, and the first sample it wrote, by which a benchmark can
// tell which buffer of a stream it was. One render procedure at a time; the
// calls are kept in room reserved up front, so that the timing allocates
// nothing on the audio thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "forwarding_core_audio.h"
#include "process_cpu.h"

namespace orvane::bench {

struct RenderCall {
  std::int64_t ns = 0;      // from the call to its return
  std::int64_t cpu_ns = 0;  // on the CPU meanwhile, the time it waited for a core aside
  float first_sample = 0;   // of the first buffer, after the call
  std::uint32_t bytes = 0;  // of the first buffer
};

class TimedRenderAudio final : public testing::ForwardingCoreAudio {
 public:
  TimedRenderAudio(std::shared_ptr<CoreAudio> system, std::size_t room)
      : ForwardingCoreAudio(std::move(system)), calls_(room) {}

  // How many calls there have been since the last take_calls().
  std::size_t call_count() const { return count_.load(); }

  // The calls so far, and room for as many again. Only while no render
  // procedure runs.
  std::vector<RenderCall> take_calls() {
    std::vector<RenderCall> taken(calls_.begin(),
                                  calls_.begin() + std::min(count_.load(), calls_.size()));
    count_.store(0);
    return taken;
  }

  OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope,
                                AudioUnitElement element, const void* data,
                                std::uint32_t data_size) override {
    if (property != kAudioUnitProperty_SetRenderCallback || data_size != sizeof(timed_)) {
      return ForwardingCoreAudio::AudioUnitSetProperty(unit, property, scope, element, data,
                                                       data_size);
    }
    std::memcpy(&timed_, data, sizeof timed_);
    const AURenderCallbackStruct ours{&TimedRenderAudio::timed_render, this};
    return ForwardingCoreAudio::AudioUnitSetProperty(unit, property, scope, element, &ours,
                                                     sizeof ours);
  }

 private:
  static OSStatus timed_render(void* self_pointer, AudioUnitRenderActionFlags* action_flags,
                               const AudioTimeStamp* time_stamp, std::uint32_t bus_number,
                               std::uint32_t frame_count, AudioBufferList* data) {
    auto& self = *static_cast<TimedRenderAudio*>(self_pointer);
    const auto cpu_began = thread_cpu_time();
    const auto began = std::chrono::steady_clock::now();
    const OSStatus status = self.timed_.inputProc(self.timed_.inputProcRefCon, action_flags,
                                                  time_stamp, bus_number, frame_count, data);
    const auto ended = std::chrono::steady_clock::now();
    const auto cpu = thread_cpu_time() - cpu_began;
    const std::size_t at = self.count_.fetch_add(1);
    if (at < self.calls_.size()) {
      RenderCall& call = self.calls_[at];
      call.ns = std::chrono::duration_cast<std::chrono::nanoseconds>(ended - began).count();
      call.cpu_ns = cpu.count();
      call.first_sample = 0;
      call.bytes = 0;
      if (data != nullptr && data->mNumberBuffers > 0 && data->mBuffers[0].mData != nullptr &&
          data->mBuffers[0].mDataByteSize >= sizeof(float)) {
        call.bytes = data->mBuffers[0].mDataByteSize;
        std::memcpy(&call.first_sample, data->mBuffers[0].mData, sizeof(float));
      }
    }
    return status;
  }

  AURenderCallbackStruct timed_{};  // the layer's own procedure
  std::vector<RenderCall> calls_;
  std::atomic<std::size_t> count_{0};
};

}  // namespace orvane::bench
