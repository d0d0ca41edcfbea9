/*
 * Gives the chunk channel its two ends as thin handles over one shared ChunkQueue, which
 * make_chunk_channel creates and wraps in the sole sender and a first receiver. Destruction and
 * move assignment of either end first detach it from its queue: the sender closes sending, and a
 * receiver unregisters.
 */
#include "capture/chunk_channel.h"

#include <cassert>
#include <utility>

#include "capture/chunk_queue.h"

namespace orvane {

ChunkChannel make_chunk_channel() {
  auto queue = std::make_shared<detail::ChunkQueue>();
  return ChunkChannel{ChunkSender(queue), ChunkReceiver(queue)};
}

ChunkSender::ChunkSender(std::shared_ptr<detail::ChunkQueue> queue) : queue_(std::move(queue)) {}

ChunkSender& ChunkSender::operator=(ChunkSender&& other) noexcept {
  if (this != &other) {
    disconnect();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

ChunkSender::~ChunkSender() { disconnect(); }

void ChunkSender::disconnect() {
  if (queue_ == nullptr) return;
  queue_->close_sending();
  queue_.reset();
}

std::expected<void, CaptureChunk> ChunkSender::send(CaptureChunk chunk) {
  assert(queue_ != nullptr);
  // push leaves the chunk untouched when it fails, so it can be handed back to the caller whole.
  if (!queue_->push(chunk)) return std::unexpected(std::move(chunk));
  return {};
}

ChunkReceiver::ChunkReceiver(std::shared_ptr<detail::ChunkQueue> queue) : queue_(std::move(queue)) {
  // Counting here covers the first receiver and every clone, so push refuses only once all have
  // left.
  queue_->add_receiver();
}

ChunkReceiver& ChunkReceiver::operator=(ChunkReceiver&& other) noexcept {
  if (this != &other) {
    leave();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

ChunkReceiver::~ChunkReceiver() { leave(); }

void ChunkReceiver::leave() {
  if (queue_ == nullptr) return;
  queue_->remove_receiver();
  queue_.reset();
}

ChunkReceiver ChunkReceiver::clone() const {
  assert(queue_ != nullptr);
  return ChunkReceiver(queue_);
}

std::optional<CaptureChunk> ChunkReceiver::receive() {
  assert(queue_ != nullptr);
  return queue_->pop_wait();
}

}  // namespace orvane
