// Where the capture worker delivers its converted chunks. The binding
// implements it over its thread-safe function; tests record what they get.
#pragma once

#include <cstdint>
#include <vector>

namespace orvane {

class ChunkSink {
 public:
  virtual ~ChunkSink() = default;

  // Called on the capture worker's thread, once per chunk, in capture order.
  // Must never block: the worker waits for nothing but the next device buffer.
  // Takes the bytes over; what becomes of them (a closed sink drops them) is
  // the sink's own affair.
  virtual void deliver(std::vector<std::uint8_t> bytes) = 0;

  // Capture worker thread, before each chunk: storage for its bytes that the
  // sink has had back (what deliver() gave it, no longer in use), so that a
  // steady capture reuses memory instead of taking fresh pages; empty when
  // there is none. Must never block.
  virtual std::vector<std::uint8_t> spare_bytes() { return {}; }
};

}  // namespace orvane
