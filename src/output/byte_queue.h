#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvel {

// Bytes waiting to go to one client: a ring of fixed capacity, allocated
// once when the client comes. Whole messages go in or nothing does, so a
// client that falls behind never gets half a frame.
class ByteQueue {
 public:
  ByteQueue() = default;
  explicit ByteQueue(std::size_t capacity) : storage_(capacity) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return storage_.size(); }

  // All of bytes, or nothing when they do not fit.
  bool push(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > storage_.size() - size_) return false;
    if (bytes.empty()) return true;
    std::size_t at = (head_ + size_) % storage_.size();
    for (const std::uint8_t b : bytes) {
      storage_[at] = b;
      at = at + 1 == storage_.size() ? 0 : at + 1;
    }
    size_ += bytes.size();
    return true;
  }
  // The oldest bytes that lie in one piece (all of them, or up to the end of
  // the ring).
  std::span<const std::uint8_t> front() const {
    const std::size_t run = storage_.size() - head_;
    return {storage_.data() + head_, size_ < run ? size_ : run};
  }
  // Drops the first n bytes (n <= size()).
  void pop(std::size_t n) {
    if (n == 0) return;
    head_ = (head_ + n) % storage_.size();
    size_ -= n;
  }
  void clear() { head_ = size_ = 0; }

 private:
  std::vector<std::uint8_t> storage_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace quorvel
