// Owner of a CFString handed out by the audio system, and its UTF-8 text.
#pragma once

#include <string>
#include <utility>

#include "platform/core_audio.h"

namespace orvane {

class CfString {
 public:
  // Takes ownership of `string` (may be null); `system` must outlive this.
  CfString(CoreAudio& system, CFStringRef string) : system_(&system), string_(string) {}
  CfString(CfString&& other) noexcept
      : system_(other.system_), string_(std::exchange(other.string_, nullptr)) {}
  CfString& operator=(CfString&&) = delete;
  CfString(const CfString&) = delete;
  ~CfString() {
    if (string_ != nullptr) system_->CFRelease(string_);
  }

  CFStringRef get() const { return string_; }

  // The string as UTF-8; an unpaired surrogate becomes U+FFFD.
  std::string to_utf8() const;

 private:
  CoreAudio* system_;
  CFStringRef string_;
};

}  // namespace orvane
