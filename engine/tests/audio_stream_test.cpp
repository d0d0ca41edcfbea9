/*
 * Tests AudioStream's input and output builds against a virtual audio system whose I/O cycles run
 * only when a test steps them. The tests cover nominal-rate switching, release of every unit and
 * listener when any build step fails, the input and render data paths, host-clock failures raised
 * from the audio thread, routing of device loss, and the order of work during release. Each test
 * installs either the virtual system or a CoreAudio wrapper in front of it before building; the
 * wrapper injects a fault, audits real-time work, or steps a cycle from inside a call. StreamProbe
 * supplies the data, error, stop and default-loss callbacks and records what reaches them, and
 * tests check it together with the system's unit and listener counts.
 */
#include "platform/audio_stream.h"

#include <chrono>
#include <cmath>
#include <cstddef>
#include <future>
#include <numbers>
#include <thread>

#include "allocation_audit.h"
#include "faulty_core_audio.h"
#include "platform/core_audio_access.h"
#include "platform/property_reads.h"
#include "platform/rate_switch.h"
#include "platform/stream_errors.h"
#include "platform/virtual/wav_file.h"
#include "stream_probe.h"
#include "virtual_audio_fixture.h"
#include "wrapping_core_audio.h"

namespace orvane {
namespace {

using testing::Call;
using testing::Fault;
using testing::FaultyCoreAudio;
using testing::mic;
using testing::scenario_of;
using testing::speaker;
using testing::StreamProbe;

// Used both to read a device's rate back and to write it directly, as a change made on the
// platform side rather than by a stream.
constexpr AudioObjectPropertyAddress kNominalRate =
    property_address(kAudioDevicePropertyNominalSampleRate);
// Written while a stream runs to change the device's frame count under it; the data-path tests
// then check how the input procedure adapts.
constexpr AudioObjectPropertyAddress kBufferFrames =
    property_address(kAudioDevicePropertyBufferFrameSize);
// The two texts a failed build reports, copied into strings so EXPECT_EQ compares them with
// stream.error() by value.
const std::string kNotSupported(kConfigurationNotSupportedText);
const std::string kDeviceGone(kDeviceNotAvailableText);

// Device ids follow the order of the devices in the scenario, so device(0) is the first device
// listed.
AudioDeviceID device(std::size_t index) { return VirtualAudioSystem::device_id(index); }

class AudioStreamTest : public testing::VirtualAudioTest {
 protected:
  // The returned system runs an I/O cycle only when a test calls step, so every callback happens
  // at a point the test chooses.
  std::shared_ptr<VirtualAudioSystem> stepped(Scenario scenario) {
    return use(std::move(scenario), IoClock::HandStepped);
  }
  // A hand-stepped system seen through a fault.
  std::pair<std::shared_ptr<VirtualAudioSystem>, std::shared_ptr<FaultyCoreAudio>> faulty(
      Scenario scenario, Fault fault) {
    // Built here rather than through use() so that FaultyCoreAudio, not the bare system, is the
    // installed platform; both are returned so a test can read the system's counts and the fault's
    // hit count.
    auto system = std::make_shared<VirtualAudioSystem>(std::move(scenario), IoClock::HandStepped);
    auto faulty = std::make_shared<FaultyCoreAudio>(system, fault);
    install_core_audio(faulty);
    return {system, faulty};
  }
  // Defaults to 48 kHz mono with 256 frames; the probe's callbacks are passed in the order data,
  // errors, stop, default loss.
  static std::expected<AudioStream, std::string> input(StreamProbe& probe, AudioDeviceID id,
                                                       std::uint32_t rate = 48000,
                                                       std::uint16_t channels = 1,
                                                       std::uint32_t frames = 256) {
    return AudioStream::build_input({id, rate, channels, frames}, probe.data(), probe.errors(),
                                    probe.stop_now(), probe.default_loss());
  }
  // Output takes no frame count; the probe's render callback fills every sample with value, 0.5
  // unless given, over two channels by default.
  static std::expected<AudioStream, std::string> output(StreamProbe& probe, AudioDeviceID id,
                                                        float value = 0.5f,
                                                        std::uint32_t rate = 48000,
                                                        std::uint16_t channels = 2) {
    return AudioStream::build_output({id, rate, channels}, probe.render(value), probe.errors(),
                                     probe.stop_now(), probe.default_loss());
  }
  // value() throws if the read fails, so a device whose rate cannot be read fails the test here
  // rather than yielding a number.
  static double nominal_rate(CoreAudio& system, AudioDeviceID id) {
    return read_property<double>(system, id, kNominalRate).value();
  }
};

// ---- nominal rate --------------------------------------------------------------------

TEST_F(AudioStreamTest, RateAlreadyEqualInWholeHertzIsNotSwitched) {
  Scenario scenario = scenario_of({mic(u"m", u"M")});
  // A request for 16000 matches 16000.7 in whole hertz, so no switch should be attempted.
  scenario.devices[0].nominal_rate = 16000.7;
  scenario.devices[0].confirms_rate_change = false;  // a switch would time out
  auto system = stepped(std::move(scenario));
  StreamProbe probe;
  auto stream = input(probe, device(0), 16000);
  ASSERT_TRUE(stream.has_value()) << stream.error();
  // The fractional rate is still there exactly, which shows nothing was written; a written switch
  // would also have timed out and failed the build.
  EXPECT_EQ(nominal_rate(*system, device(0)), 16000.7);
}

TEST_F(AudioStreamTest, RateOutsideEveryRangeIsRefusedAndLeftAlone) {
  Scenario scenario = scenario_of({mic(u"m", u"M")});
  // 32000 lies in neither range, so the build must refuse before writing anything.
  scenario.devices[0].available_rates = {{8000, 16000}, {44100, 48000}};
  auto system = stepped(std::move(scenario));
  StreamProbe probe;
  auto stream = input(probe, device(0), 32000);
  ASSERT_FALSE(stream.has_value());
  EXPECT_EQ(stream.error(), kNotSupported);
  // The mic's scenario rate of 48000 is unchanged, so the refused build wrote nothing.
  EXPECT_EQ(nominal_rate(*system, device(0)), 48000);
}

TEST_F(AudioStreamTest, ConfirmedRateSwitchStaysAfterRelease) {
  auto system = stepped(scenario_of({mic(u"m", u"M")}));
  StreamProbe probe;
  auto stream = input(probe, device(0), 16000);
  ASSERT_TRUE(stream.has_value()) << stream.error();
  EXPECT_EQ(nominal_rate(*system, device(0)), 16000);
  // The rate listener added for the switch has already been removed once the switch is confirmed.
  EXPECT_EQ(system->listener_count(), 1u);  // only the device watch's
  stream->release();
  // Release keeps the switched rate rather than putting the old one back, and it removes the
  // watch's listener.
  EXPECT_EQ(nominal_rate(*system, device(0)), 16000);
  EXPECT_EQ(system->listener_count(), 0u);
}

TEST_F(AudioStreamTest, UnconfirmedRateSwitchTimesOutAfterOneSecond) {
  Scenario scenario = scenario_of({mic(u"m", u"M")});
  scenario.devices[0].confirms_rate_change = false;
  auto system = stepped(std::move(scenario));
  StreamProbe probe;
  const auto began = std::chrono::steady_clock::now();
  // With no confirmation, the build blocks in the rate wait until its timeout ends it.
  auto stream = input(probe, device(0), 16000);
  const auto waited = std::chrono::steady_clock::now() - began;
  ASSERT_FALSE(stream.has_value());
  EXPECT_EQ(stream.error(),
            "A backend-specific error has occurred: timeout waiting for sample rate update for "
            "device");
  // 990 ms rather than a full second leaves room for clock rounding, while still showing that the
  // build waited for the timeout.
  EXPECT_GE(waited, std::chrono::milliseconds(990));
  // A timed-out switch leaves neither the rate listener nor a unit behind.
  EXPECT_EQ(system->listener_count(), 0u);
  EXPECT_EQ(system->unit_count(), 0u);
}

TEST(RateNotificationsTest, WaitsForExactlyTheRateAndNoticesAClosedPath) {
  using Outcome = RateNotifications::Outcome;
  RateNotifications notifications;
  // 44100 and the failed read are consumed without confirming 16000; the third value confirms it
  // at once.
  notifications.push(44100);
  notifications.push(std::nullopt);  // a failed read
  notifications.push(16000);
  EXPECT_EQ(notifications.wait_for(16000, std::chrono::hours(1)), Outcome::Confirmed);
  // The confirming 16000 was consumed by the first wait, so with an empty queue a second wait
  // times out after 1 ms.
  EXPECT_EQ(notifications.wait_for(16000, std::chrono::milliseconds(1)), Outcome::TimedOut);
  notifications.push(8000);
  notifications.close();
  // Closing ends the wait for good: the queued 8000 does not match, and the wait returns Closed
  // instead of running out its hour.
  EXPECT_EQ(notifications.wait_for(16000, std::chrono::hours(1)), Outcome::Closed);
}

// ---- failed builds ------------------------------------------------------------------------

struct BuildFault {
  // Names the case in SCOPED_TRACE output; fault is the call, selector and status to fail; text is
  // the error the build must report.
  const char* what;
  Fault fault;
  std::string text;
};

TEST_F(AudioStreamTest, AFailedBuildAtAnyStepReleasesEverything) {
  // Turns a four-character literal into an OSStatus; the array has five elements because the
  // literal includes its terminating NUL.
  const auto fcc = [](const char(&code)[5]) { return static_cast<OSStatus>(four_cc(code)); };
  // Each case fails one call the build makes, including calls that undo earlier work such as
  // removing the rate listener; the expected text follows the mapping that StreamErrorsTest checks
  // below.
  const BuildFault cases[] = {
      {"rate read",
       {Call::GetProperty, kAudioDevicePropertyNominalSampleRate, fcc("!dev")},
       kDeviceGone},
      {"ranges read",
       {Call::GetProperty, kAudioDevicePropertyAvailableNominalSampleRates, fcc("who?")},
       kNotSupported},
      {"rate listener",
       {Call::AddListener, kAudioDevicePropertyNominalSampleRate, fcc("nope")},
       kNotSupported},
      {"rate write",
       {Call::SetProperty, kAudioDevicePropertyNominalSampleRate, fcc("!obj")},
       kDeviceGone},
      {"rate listener removal",
       {Call::RemoveListener, kAudioDevicePropertyNominalSampleRate, fcc("!obj")},
       kDeviceGone},
      {"unit creation", {Call::NewInstance, 0, kAudio_ParamError}, kDeviceGone},
      {"enabling input",
       {Call::SetUnitProperty, kAudioOutputUnitProperty_EnableIO, kAudioUnitErr_InvalidProperty},
       kDeviceGone},
      {"current device",
       {Call::SetUnitProperty, kAudioOutputUnitProperty_CurrentDevice, fcc("!dev")},
       kDeviceGone},
      {"stream format",
       {Call::SetUnitProperty, kAudioUnitProperty_StreamFormat, kAudioUnitErr_FormatNotSupported},
       kNotSupported},
      {"buffer size",
       {Call::SetUnitProperty, kAudioDevicePropertyBufferFrameSize, fcc("!siz")},
       kNotSupported},
      {"input callback",
       {Call::SetUnitProperty, kAudioOutputUnitProperty_SetInputCallback,
        kAudioUnitErr_InvalidElement},
       kDeviceGone},
      {"initialize", {Call::Initialize, 0, fcc("!stt")}, kNotSupported},
      {"format read back",
       {Call::GetUnitProperty, kAudioUnitProperty_StreamFormat, fcc("fmt?")},
       kNotSupported},
      {"device watch",
       {Call::AddListener, kAudioDevicePropertyDeviceIsAlive, fcc("!dev")},
       kDeviceGone},
      {"start", {Call::Start, 0, fcc("stop")}, kDeviceGone},
  };
  for (const BuildFault& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh system and fault for each case, so no registration or unit left by one case carries
    // into the next.
    auto [system, faults] = faulty(scenario_of({mic(u"m", u"M")}), c.fault);
    StreamProbe probe;
    auto stream = input(probe, device(0), 16000);  // 48000 Hz nominal: a switch first
    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(stream.error(), c.text);
    // Exactly one hit shows the build reached the faulted call, so each case really fails at its
    // own step.
    EXPECT_EQ(faults->hits(), 1);
    EXPECT_EQ(system->unit_count(), 0u);
    EXPECT_EQ(system->listener_count(), 0u);
    // Freed callbacks and no delivered buffer show the partial build gave up everything it took,
    // even when the fault came after the unit started.
    EXPECT_TRUE(probe.callbacks_freed());
    EXPECT_TRUE(probe.buffer_bytes().empty());
  }
}

TEST_F(AudioStreamTest, AFailedOutputBuildReleasesEverything) {
  // Only steps the output build has of its own, plus its format and start; the steps it shares
  // with input are covered above.
  const BuildFault cases[] = {
      {"render callback",
       {Call::SetUnitProperty, kAudioUnitProperty_SetRenderCallback, kAudioUnitErr_InvalidScope},
       kDeviceGone},
      {"stream format",
       {Call::SetUnitProperty, kAudioUnitProperty_StreamFormat,
        static_cast<OSStatus>(four_cc("!dat"))},
       kNotSupported},
      {"start", {Call::Start, 0, kAudioUnitErr_NoConnection}, kDeviceGone},
  };
  for (const BuildFault& c : cases) {
    SCOPED_TRACE(c.what);
    auto [system, faults] = faulty(scenario_of({speaker(u"s", u"S")}), c.fault);
    StreamProbe probe;
    auto stream = output(probe, device(0));
    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(stream.error(), c.text);
    EXPECT_EQ(system->unit_count(), 0u);
    EXPECT_EQ(system->listener_count(), 0u);
    EXPECT_TRUE(probe.callbacks_freed());
  }
}

// Overwrites the stack below the caller's frame, where a finished build's
// locals were.
[[gnu::noinline]] void scribble_stack() {
  // volatile stops the compiler from dropping writes that are never read; the 64 KiB of 0xA5 turn
  // any later read of the old frame into garbage.
  volatile unsigned char bytes[64 * 1024];
  for (unsigned char& byte : const_cast<unsigned char(&)[sizeof bytes]>(bytes)) byte = 0xA5;
}

// The platform may keep calling a rate listener whose removal failed: its
// state outlives the failed build (clean under AddressSanitizer).
TEST_F(AudioStreamTest, ARateListenerWhoseRemovalFailedStillFindsItsState) {
  // keeps_listener=true makes the removal report failure but leave the listener registered, so the
  // platform can still call it afterwards.
  auto [system, faults] = faulty(scenario_of({mic(u"m", u"M")}),
                                 {Call::RemoveListener, kAudioDevicePropertyNominalSampleRate,
                                  static_cast<OSStatus>(four_cc("!obj")), /*keeps_listener=*/true});
  {
    StreamProbe probe;
    auto stream = input(probe, device(0), 16000);
    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(stream.error(), kDeviceGone);
    EXPECT_TRUE(probe.callbacks_freed());
  }
  EXPECT_EQ(system->listener_count(), 1u);  // the rate listener, still registered
  // Run after the probe and the failed stream have gone out of scope, so the listener's later
  // calls cannot find their state on the old stack.
  scribble_stack();
  // Each write queues a rate notification, and each step delivers it to the orphaned listener.
  for (const double rate : {44100.0, 22050.0}) {
    ASSERT_EQ(system->AudioObjectSetPropertyData(device(0), &kNominalRate, 0, nullptr, sizeof rate,
                                                 &rate),
              0);
    system->step(device(0));  // returns once the listener has been called
  }
  // The listener only observes; the rate is whatever was written last.
  EXPECT_EQ(nominal_rate(*system, device(0)), 22050);
  // The fault was hit only during the build: later notifications make no further removal calls.
  EXPECT_EQ(faults->hits(), 1);
}

// The same for the device watch's alive listener: a loss notified after the
// watch has gone finds what the listener touches still alive.
TEST_F(AudioStreamTest, AnAliveListenerWhoseRemovalFailedOutlivesItsWatch) {
  Scenario scenario = scenario_of({mic(u"m", u"M")});
  // A loss at the first cycle of a stream; the stream built first is dropped before any cycle
  // runs.
  scenario.devices[0].lost_after_ms = 0;  // at the first cycle of a stream
  auto [system, faults] = faulty(std::move(scenario),
                                 {Call::RemoveListener, kAudioDevicePropertyDeviceIsAlive,
                                  static_cast<OSStatus>(four_cc("!obj")), /*keeps_listener=*/true});
  {
    StreamProbe probe;
    // Dropped at the end of this scope; its alive listener's removal fails and stays registered.
    auto released = input(probe, device(0));
    ASSERT_TRUE(released.has_value()) << released.error();
  }
  EXPECT_EQ(system->listener_count(), 1u);  // still registered
  StreamProbe probe;
  auto stream = input(probe, device(0));
  ASSERT_TRUE(stream.has_value()) << stream.error();
  // One step notifies both the dropped stream's listener and the live stream's, so the first must
  // not touch its freed watch.
  system->step(device(0));  // the loss, notified to both alive listeners
  // Only the live stream's probe sees the loss; since the mic is the default input, it arrives as
  // a default loss.
  ASSERT_TRUE(probe.wait([](const StreamProbe& p) { return p.default_losses_unlocked() == 1; }));
  stream->release();
  // Two listeners remain because the live stream's removal also fails, which the second hit
  // records.
  EXPECT_EQ(system->listener_count(), 2u);
  EXPECT_EQ(faults->hits(), 2);
}

TEST_F(AudioStreamTest, ABufferSizeOutsideTheDeviceRangeIsNotSupported) {
  auto system = stepped(scenario_of({mic(u"m", u"M")}));  // range [15, 4096]
  StreamProbe probe;
  // 8192 frames is above the top of the range, so the build refuses it and creates no unit.
  auto stream = input(probe, device(0), 48000, 1, 8192);
  ASSERT_FALSE(stream.has_value());
  EXPECT_EQ(stream.error(), kNotSupported);
  EXPECT_EQ(system->unit_count(), 0u);
}

TEST(StreamErrorsTest, PlatformStatusesMapToTheTwoBuildTexts) {
  // Every code listed here, and FormatNotSupported below, maps to the not-supported text; every
  // other status, including the unnamed 1234, maps to device-gone.
  for (const char* code : {"what", "who?", "!siz", "!buf", "!stt", "bada", "nope", "!dat", "fmt?",
                           "!fmt", "!spc", "prop"}) {
    SCOPED_TRACE(code);
    // Copying into a zero-filled char[5] gives four_cc the five-element array it takes, with a
    // terminating NUL.
    char name[5] = {};
    std::copy_n(code, 4, name);
    EXPECT_EQ(platform_status_text(static_cast<OSStatus>(four_cc(name))), kNotSupported);
  }
  EXPECT_EQ(platform_status_text(kAudioUnitErr_FormatNotSupported), kNotSupported);
  for (OSStatus other :
       {static_cast<OSStatus>(four_cc("!dev")), static_cast<OSStatus>(four_cc("stop")),
        kAudio_ParamError, kAudioUnitErr_InvalidProperty, OSStatus{1234}}) {
    EXPECT_EQ(platform_status_text(other), kDeviceGone) << other;
  }
  // Four-character codes are described with the code in quotes, known numeric statuses with the
  // number in parentheses, and unknown ones with a generic sentence.
  EXPECT_EQ(describe_status(static_cast<OSStatus>(four_cc("!dev"))), "bad device ('!dev')");
  EXPECT_EQ(describe_status(kAudioUnitErr_FormatNotSupported), "format not supported (-10868)");
  EXPECT_EQ(describe_status(1234), "the audio platform reported status 1234");
  EXPECT_EQ(backend_specific_text("x"), "A backend-specific error has occurred: x");
}

TEST(StreamErrorGuardTest, AReportWhileAnotherIsHandledIsDropped) {
  // entered signals that the first report is inside the handler; go holds it there while the
  // second report is tried.
  std::promise<void> entered, go;
  int reports = 0;
  StreamErrorGuard guard([&](std::string_view) {
    if (++reports == 1) {
      entered.set_value();
      // Blocks the first report's handler, so the guard stays busy until go is set.
      go.get_future().wait();
    }
  });
  std::thread first([&] { EXPECT_TRUE(guard.report("first")); });
  entered.get_future().wait();
  // Refused while the first report is still being handled, and the handler is not run for it.
  EXPECT_FALSE(guard.report("second"));
  go.set_value();
  first.join();
  EXPECT_EQ(reports, 1);
  // Once the first handler returns, the guard accepts a report again.
  EXPECT_TRUE(guard.report("third"));  // the guard is free again
  EXPECT_EQ(reports, 2);
}

// ---- data path ------------------------------------------------------------------------------

TEST_F(AudioStreamTest, InputDeliversEveryBufferAndAdaptsToANewFrameCount) {
  Scenario scenario = scenario_of({mic(u"m", u"M", 2)});
  scenario.devices[0].source = SineSource{1000, 0.5};
  auto system = std::make_shared<VirtualAudioSystem>(std::move(scenario), IoClock::HandStepped);
  // An empty Fault fails nothing; the wrapper is installed only to count format reads and, later,
  // to inject faults.
  auto faults = std::make_shared<FaultyCoreAudio>(system, Fault{});
  install_core_audio(faults);
  StreamProbe probe;
  auto stream = input(probe, device(0), 48000, 2, 256);
  ASSERT_TRUE(stream.has_value()) << stream.error();
  const int reads_after_build = faults->format_reads();
  system->step(device(0), 2);
  // Same frame count as at build time: the format read during the build still serves, so no cycle
  // reads it again.
  EXPECT_EQ(faults->format_reads(), reads_after_build);  // same size: nothing re-read

  const std::uint32_t smaller = 128;
  ASSERT_EQ(system->AudioObjectSetPropertyData(device(0), &kBufferFrames, 0, nullptr,
                                               sizeof smaller, &smaller),
            0);
  system->step(device(0), 2);
  // Two 128-frame cycles, one read: only the first buffer after the change re-reads the format.
  EXPECT_EQ(faults->format_reads(), reads_after_build + 1);
  // A failed format read for a new size skips that buffer and tries again next time.
  faults->set_fault({Call::GetUnitProperty, kAudioUnitProperty_StreamFormat,
                     static_cast<OSStatus>(four_cc("!fmt"))});
  const std::uint32_t tiny = 64;
  system->AudioObjectSetPropertyData(device(0), &kBufferFrames, 0, nullptr, sizeof tiny, &tiny);
  // This cycle's format read fails, so the first 64-frame buffer is dropped.
  system->step(device(0));
  faults->set_fault({});
  // With the fault cleared, the next cycle reads the format again and delivers its buffer.
  system->step(device(0));
  // So does a buffer the platform fails to render: nothing is stopped or reported.
  faults->set_fault({Call::Render, 0, kAudioUnitErr_CannotDoInCurrentContext});
  system->step(device(0));
  faults->set_fault({});
  system->step(device(0));
  // One hit for the failed format read and one for the failed render.
  EXPECT_EQ(faults->hits(), 2);
  // Bytes are frames × 2 channels × 4-byte floats: 256 gives 2048, 128 gives 1024, 64 gives 512;
  // only two of the four 64-frame cycles deliver.
  EXPECT_EQ(probe.buffer_bytes(), (std::vector<std::size_t>{2048, 2048, 1024, 1024, 512, 512}));
  EXPECT_EQ(probe.stops(), 0);
  EXPECT_TRUE(probe.error_texts().empty());

  // The samples are the sine, frame after frame, on both channels, with the
  // skipped buffers' frames missing.
  const std::vector<float> captured = probe.captured();
  // Where each delivered buffer starts in the device's frame count: the 64-frame cycles begin at
  // 768, the first and third are skipped, so delivered buffers start at 768+64 and 768+192.
  const std::vector<std::size_t> frames_at = {0, 256, 512, 640, 768 + 64, 768 + 3 * 64};
  std::size_t at = 0;
  const std::vector<std::size_t> sizes = {256, 256, 128, 128, 64, 64};
  for (std::size_t b = 0; b < sizes.size(); ++b) {
    // The samples are interleaved, so at moves two floats for every frame.
    for (std::size_t f = 0; f < sizes[b]; ++f, at += 2) {
      const double step = 2 * std::numbers::pi * 1000 / 48000;
      const auto expected = static_cast<float>(0.5 * std::sin(step * double(frames_at[b] + f)));
      // The expected value is computed in double and then cast to float, and the comparison is
      // exact.
      ASSERT_EQ(captured[at], expected) << "buffer " << b << " frame " << f;
      ASSERT_EQ(captured[at + 1], expected);
    }
  }
}

const std::string kClockUnreadable =
    "A backend-specific error has occurred: the host clock's timebase cannot be read "
    "(kern_return_t 5)";

// The flag goes at once, on the audio thread; the line is written by another
// thread, never the one that stepped the cycle.
TEST_F(AudioStreamTest, AnUnreadableHostClockSkipsOneInputBufferAndIsReported) {
  Scenario scenario = scenario_of({mic(u"m", u"M")});
  // A 256-frame buffer at 48 kHz lasts about 5.33 ms, so the first cycle finishes before the 5 ms
  // mark and the second does not.
  scenario.devices[0].timebase_fails_after_ms = 5;  // the second 256-frame buffer at 48 kHz
  auto system = stepped(std::move(scenario));
  StreamProbe probe;
  auto stream = input(probe, device(0));
  ASSERT_TRUE(stream.has_value()) << stream.error();
  system->step(device(0), 3);
  // The stop callback runs once, and of three cycles only the failing one goes undelivered.
  EXPECT_EQ(probe.stops(), 1);
  EXPECT_EQ(probe.buffer_bytes().size(), 2u);
  // The report is written on another thread, so the test waits for it instead of checking at once.
  ASSERT_TRUE(probe.wait([](const StreamProbe& p) { return p.errors_unlocked() == 1; }));
  EXPECT_EQ(probe.error_texts(), std::vector<std::string>{kClockUnreadable});
  EXPECT_NE(probe.error_threads().front(), std::this_thread::get_id());
  stream->release();
  // Release adds no second report for the same failure.
  EXPECT_EQ(probe.error_texts().size(), 1u);
}

TEST_F(AudioStreamTest, AnUnreadableHostClockPlaysSilenceNotTheLastBuffer) {
  const std::string record = testing::temp_path("orvane_timebase_record.wav");
  Scenario scenario = scenario_of({speaker(u"s", u"S")});
  // Fixing the frame count at 256 makes every recorded buffer exactly 512 interleaved samples.
  scenario.devices[0].buffer_frame_size_range = {256, 256};
  scenario.devices[0].record = record;
  scenario.devices[0].timebase_fails_after_ms = 5;
  auto system = stepped(std::move(scenario));
  StreamProbe probe;
  auto stream = output(probe, device(0), 0.25f);
  ASSERT_TRUE(stream.has_value()) << stream.error();
  system->step(device(0), 3);
  EXPECT_EQ(probe.stops(), 1);
  stream->release();
  // The render callback ran for the first and third cycles only; the failed cycle did not call it.
  EXPECT_EQ(probe.buffer_bytes().size(), 2u);
  EXPECT_EQ(probe.error_texts().size(), 1u);
  const auto wav = read_wav(record);
  ASSERT_TRUE(wav.has_value()) << wav.error();
  ASSERT_EQ(wav->samples.size(), 3u * 256 * 2);
  for (std::size_t i = 0; i < wav->samples.size(); ++i) {
    // 512 samples per buffer (256 frames × 2 channels), so index 1 is the failed cycle, which must
    // be zeros.
    const std::size_t buffer = i / 512;
    ASSERT_EQ(wav->samples[i], buffer == 1 ? 0.0f : 0.25f) << i;
  }
}

// Hands each render call a buffer without data in front of the unit's own,
// as a platform may for a stream it has no storage for, and keeps the first
// sample of the unit's own buffer after each call.
class EmptyBufferInFront final : public testing::WrappingCoreAudio {
 public:
  using WrappingCoreAudio::WrappingCoreAudio;
  // Hand-stepped: written on the stepping thread, read there too.
  const std::vector<float>& heard() const { return heard_; }

 protected:
  // Leaves any call that does not pass exactly one buffer untouched.
  OSStatus around(const AURenderCallbackStruct& original, AudioUnitRenderActionFlags* flags,
                  const AudioTimeStamp* stamp, std::uint32_t bus, std::uint32_t frames,
                  AudioBufferList* data) override {
    if (data == nullptr || data->mNumberBuffers != 1) {
      return call(original, flags, stamp, bus, frames, data);
    }
    // Laid out as an AudioBufferList with room for two buffers, so it can be passed where a list
    // is expected.
    struct TwoBuffers {
      std::uint32_t mNumberBuffers;
      AudioBuffer mBuffers[2];
    };
    // The cast below works only if the buffers start at the same offset in both types.
    static_assert(offsetof(TwoBuffers, mBuffers) == offsetof(AudioBufferList, mBuffers));
    const AudioBuffer own = data->mBuffers[0];
    // The first entry copies the channel count and byte size of the unit's buffer but carries no
    // data; the unit's own buffer comes second.
    TwoBuffers list{2, {{own.mNumberChannels, own.mDataByteSize, nullptr}, own}};
    const OSStatus status =
        call(original, flags, stamp, bus, frames, reinterpret_cast<AudioBufferList*>(&list));
    // Reads the first sample of the unit's own buffer after the call, whatever the render wrote
    // into it.
    heard_.push_back(*static_cast<const float*>(own.mData));
    return status;
  }

 private:
  // Filled on the stepping thread; heard() is read only after stepping has finished.
  std::vector<float> heard_;
};

// A buffer without data is skipped, on the steady path as on the failure
// path, and the unit's own buffer is written all the same.
TEST_F(AudioStreamTest, ARenderBufferWithoutDataIsSkipped) {
  struct Case {
    const char* what;
    std::optional<double> timebase_fails_after_ms;
    std::size_t rendered;
    std::vector<float> heard;
  };
  const Case cases[] = {
      {"steady", std::nullopt, 2, {0.25f, 0.25f}},
      {"an unreadable host clock", 5.0, 1, {0.25f, 0.0f}},  // the second buffer's read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scenario scenario = scenario_of({speaker(u"s", u"S")});
    scenario.devices[0].buffer_frame_size_range = {256, 256};
    scenario.devices[0].timebase_fails_after_ms = c.timebase_fails_after_ms;
    auto system = std::make_shared<VirtualAudioSystem>(std::move(scenario), IoClock::HandStepped);
    auto wrapper = std::make_shared<EmptyBufferInFront>(system);
    install_core_audio(wrapper);
    StreamProbe probe;
    auto stream = output(probe, device(0), 0.25f);
    ASSERT_TRUE(stream.has_value()) << stream.error();
    system->step(device(0), 2);
    stream->release();
    EXPECT_EQ(probe.buffer_bytes(), std::vector<std::size_t>(c.rendered, 256 * 2 * sizeof(float)));
    EXPECT_EQ(wrapper->heard(), c.heard);
  }
}

// What the audio thread does about the failure: the stop, the record and
// the wake, with nothing allocated, freed, locked or written.
TEST_F(AudioStreamTest, AnUnreadableHostClockIsRaisedRealTimeSafely) {
  Scenario scenario = scenario_of({mic(u"m", u"M"), speaker(u"s", u"S")});
  // Both streams fail on their first cycle, so each step takes the failure path.
  scenario.devices[0].timebase_fails_after_ms = 0;  // the first cycle of each
  scenario.devices[1].timebase_fails_after_ms = 0;
  auto system = std::make_shared<VirtualAudioSystem>(std::move(scenario), IoClock::HandStepped);
  install_core_audio(std::make_shared<testing::AuditingCoreAudio>(system));
  StreamProbe in_probe, out_probe;
  auto in = input(in_probe, device(0));
  auto out = output(out_probe, device(1));
  ASSERT_TRUE(in.has_value() && out.has_value());
  // Reset after both builds, so only the two failing cycles are audited.
  testing::reset_audit_counts();
  system->step(device(0));
  system->step(device(1));
  const testing::AuditCounts counts = testing::audit_counts();
  // Released after the counts are taken, so the work release does stays out of the audit.
  in->release();
  out->release();
  // One audited scope per stepped cycle, and no memory use in either.
  EXPECT_EQ(counts.scopes, 2u);
  EXPECT_EQ(counts.memory, testing::MemoryUse{});
  EXPECT_EQ(in_probe.stops() + out_probe.stops(), 2);
  EXPECT_EQ(in_probe.error_texts(), std::vector<std::string>{kClockUnreadable});
  EXPECT_EQ(out_probe.error_texts(), std::vector<std::string>{kClockUnreadable});
}

// The input procedure's buffer is sized at build time: nothing is allocated
// or locked from the first buffer on, and after a new frame count only that
// one buffer re-reads the format and resizes.
TEST_F(AudioStreamTest, TheInputProcedureAllocatesOnlyForANewFrameCount) {
  auto system =
      std::make_shared<VirtualAudioSystem>(scenario_of({mic(u"m", u"M", 2)}), IoClock::HandStepped);
  install_core_audio(std::make_shared<testing::AuditingCoreAudio>(system));
  // Callbacks that do nothing, so any allocation counted comes from the stream itself and not from
  // a probe.
  auto stream = AudioStream::build_input(
      {device(0), 48000, 2, 256}, [](const void*, std::size_t) {}, [](std::string_view) {}, [] {},
      [] {});
  ASSERT_TRUE(stream.has_value()) << stream.error();
  // Resets the counts before stepping, so each call measures only its own cycles.
  const auto audit_steps = [&](std::uint32_t cycles) {
    testing::reset_audit_counts();
    system->step(device(0), cycles);
    return testing::audit_counts();
  };
  const auto expect_clean = [](const testing::AuditCounts& counts, std::uint64_t scopes) {
    EXPECT_EQ(counts.scopes, scopes);
    EXPECT_EQ(counts.memory, testing::MemoryUse{});
  };
  // Buffer size matches the build, so none of the five cycles allocates.
  expect_clean(audit_steps(5), 5);
  for (const std::uint32_t frames : {1024u, 128u}) {
    SCOPED_TRACE(frames);
    // Four bytes, the size of the uint32 frame count.
    ASSERT_EQ(system->AudioObjectSetPropertyData(device(0), &kBufferFrames, 0, nullptr, 4, &frames),
              0);
    // Memory is not checked for this cycle, since this is where the buffer is resized for the new
    // count.
    EXPECT_EQ(audit_steps(1).scopes, 1u);  // the format is read again here
    // After the one resizing cycle, the five that follow are clean again.
    expect_clean(audit_steps(5), 5);
  }
  stream->release();
}

// Runs one cycle of the device while its stream is released: inside the
// stop of its unit, as an I/O thread still in its last cycle would; or, on a
// platform whose stop failed and left the unit running, while the device
// watch ends (the stream holds no watch by then).
enum class LateCycle { InTheStop, AsTheWatchEnds };

class CycleDuringRelease : public testing::ForwardingCoreAudio {
 public:
  // Keeps its own pointer to the system, since stepping a cycle needs the VirtualAudioSystem
  // rather than the CoreAudio interface.
  CycleDuringRelease(std::shared_ptr<VirtualAudioSystem> system, AudioDeviceID id, LateCycle when)
      : ForwardingCoreAudio(system), system_(std::move(system)), device_(id), when_(when) {}
  OSStatus AudioOutputUnitStop(AudioUnit unit) override {
    // Reports failure without forwarding, so the unit keeps running and the later cycle can still
    // happen.
    if (when_ == LateCycle::AsTheWatchEnds) return kAudioUnitErr_NoConnection;  // still running
    // The cycle runs before the stop is forwarded, while the unit is still running.
    cycle_once();
    return ForwardingCoreAudio::AudioOutputUnitStop(unit);
  }
  OSStatus AudioObjectRemovePropertyListener(AudioObjectID object,
                                             const AudioObjectPropertyAddress* address,
                                             AudioObjectPropertyListenerProc listener,
                                             void* client_data) override {
    // Only removal of the alive listener, which the stream makes as its watch ends.
    if (when_ == LateCycle::AsTheWatchEnds &&
        address->mSelector == kAudioDevicePropertyDeviceIsAlive) {
      cycle_once();
    }
    return ForwardingCoreAudio::AudioObjectRemovePropertyListener(object, address, listener,
                                                                  client_data);
  }

 private:
  void cycle_once() {
    // The exchange makes the cycle run at most once, even when both hooks fire during a single
    // release.
    if (!cycled_.exchange(true)) system_->step(device_);
  }

  std::shared_ptr<VirtualAudioSystem> system_;
  AudioDeviceID device_;
  LateCycle when_;
  std::atomic<bool> cycled_{false};
};

// A failure raised while the stream is released is reported before release
// returns, once; nothing comes after.
TEST_F(AudioStreamTest, AFailureRaisedWhileReleasingIsReportedBeforeReleaseReturns) {
  // Each case is one stream direction combined with one point in release where the late cycle
  // runs.
  struct Case {
    const char* what;
    bool is_input;
    LateCycle when;
  };
  const Case cases[] = {
      {"input, in the stop", true, LateCycle::InTheStop},
      {"output, in the stop", false, LateCycle::InTheStop},
      {"input, as the watch ends", true, LateCycle::AsTheWatchEnds},
      {"output, as the watch ends", false, LateCycle::AsTheWatchEnds},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scenario scenario = scenario_of({mic(u"m", u"M"), speaker(u"s", u"S")});
    const AudioDeviceID id = device(c.is_input ? 0 : 1);
    // The late cycle is the stream's first, so it raises the clock failure.
    scenario.devices[c.is_input ? 0 : 1].timebase_fails_after_ms = 0;  // the first cycle
    auto system = std::make_shared<VirtualAudioSystem>(std::move(scenario), IoClock::HandStepped);
    install_core_audio(std::make_shared<CycleDuringRelease>(system, id, c.when));
    StreamProbe probe;
    auto stream = c.is_input ? input(probe, id) : output(probe, id);
    ASSERT_TRUE(stream.has_value()) << stream.error();
    // Nothing is stepped before release: the only cycle is the one the wrapper runs inside it.
    stream->release();
    // Stop and error arrive once each by the time release returns.
    EXPECT_EQ(probe.stops(), 1);
    EXPECT_EQ(probe.error_texts(), std::vector<std::string>{kClockUnreadable});
    EXPECT_TRUE(probe.buffer_bytes().empty());
    EXPECT_TRUE(probe.callbacks_freed());
    // No unit remains, even in the cases where the stop reported failure.
    EXPECT_EQ(system->unit_count(), 0u);
  }
}

// ---- device loss --------------------------------------------------------------------------

struct LossCase {
  // Names the case for SCOPED_TRACE; input picks a mic or a speaker; was_default picks a default
  // device or not.
  const char* what;
  bool input;
  bool was_default;
  bool no_default = false;  // the default-device read fails: not the default
};

TEST_F(AudioStreamTest, LossOfTheDeviceStopsTheStreamAndGoesTheRoutedWay) {
  const LossCase cases[] = {
      {"input, not the default", true, false},
      {"input, the default", true, true},
      {"output, not the default", false, false},
      {"output, the default", false, true},
      {"input, no readable default", true, true, true},
      {"output, no readable default", false, true, true},
  };
  for (const LossCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Devices 0 and 1 are the defaults (unless none can be read); 2 and 3 are not.
    Scenario scenario = scenario_of(
        {mic(u"m0", u"M0"), speaker(u"s0", u"S0"), mic(u"m1", u"M1"), speaker(u"s1", u"S1")});
    if (c.no_default) scenario.default_input = scenario.default_output = NoDefault{};
    // Input picks index 0, output 1, and a non-default device adds 2; for example, output that is
    // not the default gives index 3, the s1 speaker.
    const std::size_t target = (c.input ? 0 : 1) + (c.was_default ? 0 : 2);
    // A lost default device is reported as a default loss with no error text; when no default can
    // be read, the device counts as not the default.
    const bool silent = c.was_default && !c.no_default;
    scenario.devices[target].buffer_frame_size_range = {256, 256};
    // A 256-frame buffer spans about 5.33 ms, so the first cycle delivers and the second finds the
    // device lost.
    scenario.devices[target].lost_after_ms = 5;  // after the first 256-frame buffer
    auto system = stepped(std::move(scenario));
    StreamProbe probe;
    auto stream = c.input ? input(probe, device(target)) : output(probe, device(target));
    ASSERT_TRUE(stream.has_value()) << stream.error();
    // Two cycles: one delivered buffer, then the loss.
    system->step(device(target), 2);
    if (silent) {
      ASSERT_TRUE(
          probe.wait([](const StreamProbe& p) { return p.default_losses_unlocked() == 1; }));
      EXPECT_TRUE(probe.error_texts().empty());
    } else {
      ASSERT_TRUE(probe.wait([](const StreamProbe& p) { return p.errors_unlocked() == 1; }));
      EXPECT_EQ(probe.error_texts(), std::vector<std::string>{kDeviceGone});
      EXPECT_EQ(probe.default_losses(), 0);
    }
    // Three more cycles after the loss still add no buffer.
    system->step(device(target), 3);
    EXPECT_EQ(probe.buffer_bytes().size(), 1u);
    // The unit cannot start again on a device that is gone.
    const auto replay = stream->play();
    ASSERT_FALSE(replay.has_value());
    // The error carries the platform's device status described through backend_specific_text.
    EXPECT_EQ(replay.error(), "A backend-specific error has occurred: bad device ('!dev')");
  }
}

TEST_F(AudioStreamTest, PlayOnARunningStreamDoesNothing) {
  auto system = stepped(scenario_of({mic(u"m", u"M")}));
  StreamProbe probe;
  auto stream = input(probe, device(0));
  ASSERT_TRUE(stream.has_value()) << stream.error();
  // Playing a stream that is already running succeeds and does not start a second unit.
  EXPECT_TRUE(stream->play().has_value());
  system->step(device(0));
  // One cycle still delivers exactly one buffer.
  EXPECT_EQ(probe.buffer_bytes().size(), 1u);
}

TEST_F(AudioStreamTest, ReleaseEndsEveryCallbackAndTheWatch) {
  auto system = stepped(scenario_of({mic(u"m", u"M"), speaker(u"s", u"S")}));
  StreamProbe in_probe, out_probe;
  auto in = input(in_probe, device(0));
  auto out = output(out_probe, device(1));
  ASSERT_TRUE(in.has_value() && out.has_value());
  EXPECT_EQ(system->unit_count(), 2u);
  // One listener per stream, for each stream's device watch.
  EXPECT_EQ(system->listener_count(), 2u);
  in->release();
  { AudioStream dropped = std::move(*out); }
  EXPECT_EQ(system->unit_count(), 0u);
  EXPECT_EQ(system->listener_count(), 0u);
  EXPECT_TRUE(in_probe.callbacks_freed());
  EXPECT_TRUE(out_probe.callbacks_freed());
  // Cycles stepped after release reach neither stream's callbacks.
  system->step(device(0));
  system->step(device(1));
  EXPECT_TRUE(in_probe.buffer_bytes().empty());
  EXPECT_TRUE(out_probe.buffer_bytes().empty());
}

// A loss that races the release either is handled before it or is dropped;
// no callback ever runs once release has returned.
TEST_F(AudioStreamTest, ALossDuringReleaseRunsNoCallbackAfterIt) {
  // Forty rounds, each with a fresh system, give the loss thread many chances to land at different
  // points in release.
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    Scenario scenario = scenario_of({mic(u"d", u"D"), mic(u"m", u"M")});
    // The loss comes on device 1's first cycle, which the thread below steps while release runs.
    scenario.devices[1].lost_after_ms = 0;
    auto system = stepped(std::move(scenario));
    std::atomic<bool> released{false};
    std::atomic<int> late_calls{0};
    // Counts only calls that come after released is set, that is, after release has returned.
    const auto late = [&] {
      if (released.load()) ++late_calls;
    };
    auto stream = AudioStream::build_input(
        {device(1), 48000, 1, 256}, [&](const void*, std::size_t) { late(); },
        [&](std::string_view) { late(); }, [&] { late(); }, [&] { late(); });
    ASSERT_TRUE(stream.has_value()) << stream.error();
    std::thread loss([&] { system->step(device(1)); });
    stream->release();
    released.store(true);
    loss.join();
    EXPECT_EQ(late_calls.load(), 0);
    // The watch's listener is gone whether the loss was handled or dropped.
    EXPECT_EQ(system->listener_count(), 0u);
  }
}

}  // namespace
}  // namespace orvane
