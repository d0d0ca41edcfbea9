// The microphone stream of one capture: the input stream that feeds the
// input channel, with the flag that lets its data callback send.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "capture/input_channel.h"
#include "device/openers.h"
#include "error.h"
#include "platform/audio_stream.h"

namespace orvane {

// Owned by the capture session; touched only on its owner's thread and, at
// process exit, by the exit handler (both close under the mutex). Not
// movable: the mutex stays where it is.
struct CaptureStream {
  // The running input stream until closing takes it out; only closing takes
  // the mutex, never a callback.
  struct DeviceStream {
    std::mutex mutex;
    std::optional<AudioStream> handle;
  } device_stream;
  // Shared with the data and error callbacks; set at the start, cleared by
  // closing and by stream errors, never set again.
  std::shared_ptr<std::atomic<bool>> capturing;
};

// A started stream and the channel's only receiving end, for the worker.
struct StartedCaptureStream {
  std::unique_ptr<CaptureStream> stream;
  InputReceiver chunk_receiver;
};

// Creates the input channel and the capturing flag, has the audio layer build
// and start an input stream of 32-bit floats on the configured device with a
// fixed device buffer of frames_per_buffer frames (switching the device's
// nominal rate when it differs), then plays it. Fails with StreamOpenFailed
// (build) or StreamStartFailed (play), carrying the layer's text, with
// everything it made released again.
EngineResult<StartedCaptureStream> start_capture_stream(const CaptureConfig& config);

// The last step of the start, apart for the tests: plays a built stream and
// keeps it with the flag, beside the channel's receiving end; a failed play
// releases all three and gives StreamStartFailed.
EngineResult<StartedCaptureStream> play_capture_stream(
    AudioStream built, InputReceiver chunk_receiver, std::shared_ptr<std::atomic<bool>> capturing);

// Clears capturing, then takes the input stream out under the mutex and
// releases it: no callback runs afterwards and the channel's sending end is
// gone, so the receiver gets what is queued, then disconnection. Closing twice
// does nothing more.
void close_capture_stream(CaptureStream& stream);

}  // namespace orvane
