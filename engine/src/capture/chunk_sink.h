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
};

}  // namespace orvane
