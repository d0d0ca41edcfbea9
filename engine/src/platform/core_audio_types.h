// The CoreAudio/AudioToolbox vocabulary the audio layer speaks: handle types,
// records, four-character selectors and scopes, and the statuses it tells
// apart. Values match the platform's, so a macOS implementation of CoreAudio
// can forward each call unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane {

using OSStatus = std::int32_t;
using AudioObjectID = std::uint32_t;
using AudioDeviceID = AudioObjectID;
using AudioObjectPropertySelector = std::uint32_t;
using AudioObjectPropertyScope = std::uint32_t;
using AudioObjectPropertyElement = std::uint32_t;
using AudioUnitPropertyID = std::uint32_t;
using AudioUnitScope = std::uint32_t;
using AudioUnitElement = std::uint32_t;
using AudioUnitRenderActionFlags = std::uint32_t;
using AudioFormatID = std::uint32_t;
using AudioFormatFlags = std::uint32_t;
using UniChar = char16_t;
using CFIndex = long;

// Packs a four-character code the way CoreAudio does (first character highest).
constexpr std::uint32_t four_cc(const char (&code)[5]) {
  // Each byte passes through uint8_t before widening, so a character above 0x7F cannot sign-extend
  // into the higher bytes; four_cc("lpcm") is 0x6C<<24 | 0x70<<16 | 0x63<<8 | 0x6D = 0x6C70636D.
  return (std::uint32_t(std::uint8_t(code[0])) << 24) |
         (std::uint32_t(std::uint8_t(code[1])) << 16) |
         (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

// ---- objects, selectors, scopes -------------------------------------------

inline constexpr AudioObjectID kAudioObjectUnknown = 0;
// Device-list and default-device reads are addressed to this object rather than to a device.
inline constexpr AudioObjectID kAudioObjectSystemObject = 1;

// 'dev#' answers with a packed array of AudioDeviceID, read as bytes and cut into ids.
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDevices = four_cc("dev#");
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDefaultInputDevice =
    four_cc("dIn ");
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDefaultOutputDevice =
    four_cc("dOut");
// 'uid ' and 'lnam' are string-valued, read through read_string_property and turned into UTF-8.
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceUID = four_cc("uid ");
inline constexpr AudioObjectPropertySelector kAudioObjectPropertyName = four_cc("lnam");
// 'slay' answers with an AudioBufferList; a buffer count of 0 means the device has no stream in
// the scope asked.
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyStreamConfiguration =
    four_cc("slay");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyAvailableNominalSampleRates =
    four_cc("nsr#");
// 'sfmt' answers with one AudioStreamBasicDescription for the scope in the address.
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyStreamFormat = four_cc("sfmt");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyNominalSampleRate =
    four_cc("nsrt");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyBufferFrameSize = four_cc("fsiz");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyBufferFrameSizeRange =
    four_cc("fsz#");
// A change of 'livn' is what the device watch counts as a loss of the device.
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceIsAlive = four_cc("livn");

// Object scopes are four-character codes, unlike the small integers used for audio unit scopes
// further down; the two kinds are not interchangeable.
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeGlobal = four_cc("glob");
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeInput = four_cc("inpt");
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeOutput = four_cc("outp");
inline constexpr AudioObjectPropertyElement kAudioObjectPropertyElementMain = 0;

// Names one property by selector, scope and element together; every AudioObject method of
// CoreAudio takes one by pointer.
struct AudioObjectPropertyAddress {
  AudioObjectPropertySelector mSelector;
  AudioObjectPropertyScope mScope;
  AudioObjectPropertyElement mElement;

  // Memberwise, so two addresses match only when selector, scope and element all agree.
  bool operator==(const AudioObjectPropertyAddress&) const = default;
};

// ---- statuses ---------------------------------------------------------------

inline constexpr OSStatus kAudioHardwareNoError = 0;
// Plain negative codes and four-character codes share OSStatus; a status is told apart only by its
// exact value.
inline constexpr OSStatus kAudio_ParamError = -50;
inline constexpr OSStatus kAudio_MemFullError = -108;
// The cast keeps the packed bits; each code here starts with a character below 0x80, so these
// statuses are positive.
inline constexpr OSStatus kAudioHardwareNotRunningError = OSStatus(four_cc("stop"));
inline constexpr OSStatus kAudioHardwareUnspecifiedError = OSStatus(four_cc("what"));
inline constexpr OSStatus kAudioHardwareUnknownPropertyError = OSStatus(four_cc("who?"));
inline constexpr OSStatus kAudioHardwareBadPropertySizeError = OSStatus(four_cc("!siz"));
inline constexpr OSStatus kAudioHardwareIllegalOperationError = OSStatus(four_cc("nope"));
inline constexpr OSStatus kAudioHardwareBadObjectError = OSStatus(four_cc("!obj"));
inline constexpr OSStatus kAudioHardwareBadDeviceError = OSStatus(four_cc("!dev"));
inline constexpr OSStatus kAudioHardwareUnsupportedOperationError = OSStatus(four_cc("unop"));
inline constexpr OSStatus kAudioDeviceUnsupportedFormatError = OSStatus(four_cc("!dat"));

// Audio unit errors are small negative numbers, separate from the four-character hardware
// statuses.
inline constexpr OSStatus kAudioUnitErr_InvalidProperty = -10879;
inline constexpr OSStatus kAudioUnitErr_InvalidParameter = -10878;
inline constexpr OSStatus kAudioUnitErr_InvalidElement = -10877;
inline constexpr OSStatus kAudioUnitErr_NoConnection = -10876;
inline constexpr OSStatus kAudioUnitErr_TooManyFramesToProcess = -10874;
inline constexpr OSStatus kAudioUnitErr_FormatNotSupported = -10868;
inline constexpr OSStatus kAudioUnitErr_Uninitialized = -10867;
inline constexpr OSStatus kAudioUnitErr_InvalidScope = -10866;
inline constexpr OSStatus kAudioUnitErr_PropertyNotWritable = -10865;
inline constexpr OSStatus kAudioUnitErr_InvalidPropertyValue = -10851;
inline constexpr OSStatus kAudioUnitErr_Initialized = -10849;
inline constexpr OSStatus kAudioUnitErr_CannotDoInCurrentContext = -10863;

// ---- stream formats ---------------------------------------------------------

inline constexpr AudioFormatID kAudioFormatLinearPCM = four_cc("lpcm");
// Flags combine by bitwise OR: packed float is IsFloat | IsPacked = 9, packed signed integer is
// IsSignedInteger | IsPacked = 12.
inline constexpr AudioFormatFlags kAudioFormatFlagIsFloat = 1u << 0;
inline constexpr AudioFormatFlags kAudioFormatFlagIsBigEndian = 1u << 1;
inline constexpr AudioFormatFlags kAudioFormatFlagIsSignedInteger = 1u << 2;
inline constexpr AudioFormatFlags kAudioFormatFlagIsPacked = 1u << 3;
inline constexpr AudioFormatFlags kAudioFormatFlagIsNonInterleaved = 1u << 5;

// For packed 16-bit stereo, mBytesPerFrame is 2 channels × 2 bytes = 4.
struct AudioStreamBasicDescription {
  double mSampleRate;
  AudioFormatID mFormatID;
  AudioFormatFlags mFormatFlags;
  std::uint32_t mBytesPerPacket;
  std::uint32_t mFramesPerPacket;
  std::uint32_t mBytesPerFrame;
  std::uint32_t mChannelsPerFrame;
  std::uint32_t mBitsPerChannel;
  std::uint32_t mReserved;
};
// One double and eight 32-bit fields give 8 + 32 = 40 bytes with no padding; the assertion keeps
// the record the platform's size so property data fills it exactly.
static_assert(sizeof(AudioStreamBasicDescription) == 40);

// One closed range of nominal rates in Hz; 'nsr#' answers with an array of these.
struct AudioValueRange {
  double mMinimum;
  double mMaximum;
};

struct AudioBuffer {
  std::uint32_t mNumberChannels;
  // Counts the bytes at mData, not frames or samples.
  std::uint32_t mDataByteSize;
  void* mData;
};

// Variable length: mNumberBuffers entries follow the count.
struct AudioBufferList {
  std::uint32_t mNumberBuffers;
  // The one declared entry only fixes where the array starts; a real list holds mNumberBuffers
  // entries in a block sized by audio_buffer_list_size.
  AudioBuffer mBuffers[1];
};

// Bytes an AudioBufferList of `buffers` entries takes.
constexpr std::size_t audio_buffer_list_size(std::uint32_t buffers) {
  // Counts from the array's offset, not sizeof(AudioBufferList): with 8-byte pointers AudioBuffer
  // is 16 bytes and mBuffers starts at 8, so 0 buffers take 8 bytes and 2 take 40.
  return offsetof(AudioBufferList, mBuffers) + std::size_t(buffers) * sizeof(AudioBuffer);
}

// Bits of AudioTimeStamp::mFlags saying which time fields hold values.
inline constexpr std::uint32_t kAudioTimeStampSampleTimeValid = 1u << 0;
inline constexpr std::uint32_t kAudioTimeStampHostTimeValid = 1u << 1;

struct AudioTimeStamp {
  double mSampleTime;
  std::uint64_t mHostTime;
  double mRateScalar;
  std::uint64_t mWordClockTime;
  std::uint32_t mFlags;
  std::uint32_t mReserved;
};

// Host ticks convert to nanoseconds as ticks × numer / denom; numer 125 and denom 3 make 3 ticks
// 125 ns.
struct mach_timebase_info_data_t {
  std::uint32_t numer;
  std::uint32_t denom;
};
using kern_return_t = int;
inline constexpr kern_return_t KERN_SUCCESS = 0;
inline constexpr kern_return_t KERN_INVALID_ARGUMENT = 4;
inline constexpr kern_return_t KERN_FAILURE = 5;

// ---- strings (CoreFoundation) -------------------------------------------------

struct OpaqueCFString;
using CFStringRef = const OpaqueCFString*;
using CFTypeRef = const void*;

// Counts UTF-16 units; CfString::to_utf8 passes location 0 and the full length to fetch a whole
// string.
struct CFRange {
  CFIndex location;
  CFIndex length;
};

// ---- property listeners -------------------------------------------------------

// Runs on the audio system's notification thread, never on the thread that
// caused the change.
using AudioObjectPropertyListenerProc = OSStatus (*)(AudioObjectID object,
                                                     std::uint32_t address_count,
                                                     const AudioObjectPropertyAddress* addresses,
                                                     void* client_data);

// ---- audio components and units ---------------------------------------------------

struct OpaqueAudioComponent;
using AudioComponent = OpaqueAudioComponent*;
// Declared but never defined, so these handles can only be passed along, not dereferenced.
struct OpaqueAudioComponentInstance;
using AudioComponentInstance = OpaqueAudioComponentInstance*;
using AudioUnit = AudioComponentInstance;

struct AudioComponentDescription {
  std::uint32_t componentType;
  std::uint32_t componentSubType;
  std::uint32_t componentManufacturer;
  std::uint32_t componentFlags;
  std::uint32_t componentFlagsMask;
};

// Type, subtype and manufacturer of the HAL output unit, filled into an AudioComponentDescription
// to find it.
inline constexpr std::uint32_t kAudioUnitType_Output = four_cc("auou");
inline constexpr std::uint32_t kAudioUnitSubType_HALOutput = four_cc("ahal");
inline constexpr std::uint32_t kAudioUnitManufacturer_Apple = four_cc("appl");

// With an element, the scope picks the side of a bus a unit property applies to; the format
// delivered from the device sits on scope Output of element 1.
inline constexpr AudioUnitScope kAudioUnitScope_Global = 0;
inline constexpr AudioUnitScope kAudioUnitScope_Input = 1;
inline constexpr AudioUnitScope kAudioUnitScope_Output = 2;

// HAL output unit buses: element 1 carries input from the device, element 0
// carries output to it.
inline constexpr AudioUnitElement kHalInputElement = 1;
inline constexpr AudioUnitElement kHalOutputElement = 0;

// Unit property ids are small integers, unlike the four-character object selectors.
inline constexpr AudioUnitPropertyID kAudioUnitProperty_StreamFormat = 8;
inline constexpr AudioUnitPropertyID kAudioUnitProperty_SetRenderCallback = 23;
inline constexpr AudioUnitPropertyID kAudioOutputUnitProperty_CurrentDevice = 2000;
inline constexpr AudioUnitPropertyID kAudioOutputUnitProperty_EnableIO = 2003;
// Set with an AURenderCallbackStruct; that callback then pulls captured frames with
// AudioUnitRender.
inline constexpr AudioUnitPropertyID kAudioOutputUnitProperty_SetInputCallback = 2005;

// Data and input callbacks run on the unit's I/O thread: they must not block,
// lock, log or do I/O.
using AURenderCallback = OSStatus (*)(void* ref_con, AudioUnitRenderActionFlags* action_flags,
                                      const AudioTimeStamp* time_stamp, std::uint32_t bus_number,
                                      std::uint32_t frame_count, AudioBufferList* data);

// inputProcRefCon comes back unchanged as the callback's ref_con, which is how a callback reaches
// its own state.
struct AURenderCallbackStruct {
  AURenderCallback inputProc;
  void* inputProcRefCon;
};

}  // namespace orvane
