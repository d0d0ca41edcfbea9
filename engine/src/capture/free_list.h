// Spare nodes handed back from one thread (the giver) to another (the
// taker), without a lock on either side. Used where a real-time thread must
// reuse memory that another thread has finished with.
//
// Why it is safe: the giver pushes with a compare-and-swap on the head; the
// taker never pops a single node from the shared list but empties it whole
// with one exchange and then pops from what it took, privately. So no node
// leaves the shared list and comes back while the giver looks at it (only
// the giver puts nodes there, one at a time), the giver's next link is read
// by nobody until its push is published, and there is no ABA to guard
// against. The taker is wait-free; the giver retries only when the taker
// emptied the list in between.
//
// Nodes come back last in, first out, over both lists: what the taker
// empties goes in front of what it still holds, so the node given back last
// (the one still in the caches) is the next one taken.
#pragma once

#include <atomic>
#include <utility>

namespace orvane {

// Node must have a member `Node* next_free`, which the list owns while the
// node is on it.
template <typename Node>
class FreeList {
 public:
  FreeList() = default;
  FreeList(const FreeList&) = delete;
  FreeList& operator=(const FreeList&) = delete;
  // Deletes every node still on the list. Neither side may use it any more.
  ~FreeList() {
    delete_all(returned_.load(std::memory_order_acquire));
    delete_all(taken_);
  }

  // Giver thread only. Takes the node over.
  void give_back(Node* node) {
    node->next_free = returned_.load(std::memory_order_relaxed);
    // Release: whatever the giver wrote to the node before is the taker's to see.
    while (!returned_.compare_exchange_weak(node->next_free, node, std::memory_order_release,
                                            std::memory_order_relaxed)) {
    }
  }

  // Taker thread only: the node given back last that it has not taken yet,
  // or null when none is spare. Real-time safe: no wait, no lock, no memory;
  // one exchange, and a walk over what was given back since the last take.
  Node* take() {
    if (Node* given = returned_.exchange(nullptr, std::memory_order_acquire)) {
      Node* last = given;
      while (last->next_free != nullptr) last = last->next_free;
      last->next_free = taken_;
      taken_ = given;
    }
    Node* node = taken_;
    if (node != nullptr) taken_ = node->next_free;
    return node;
  }

  // Taker thread only: a node taken but not used after all, to be taken
  // first next time. Real-time safe.
  void put_back(Node* node) {
    node->next_free = taken_;
    taken_ = node;
  }

 private:
  static void delete_all(Node* node) {
    while (node != nullptr) delete std::exchange(node, node->next_free);
  }

  std::atomic<Node*> returned_{nullptr};  // pushed by the giver, emptied whole by the taker
  Node* taken_ = nullptr;                 // taker-owned: emptied from returned_, not used yet
};

}  // namespace orvane
