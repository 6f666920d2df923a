#pragma once
// How many connections the simulator serves at once. Every connection costs a TLS session, a
// read buffer as large as its largest message and a write queue; past the limit a new one is
// closed as soon as it is accepted, and a slot frees when a connection ends.
#include <cstddef>
#include <memory>
#include <optional>

namespace corvane::sim {

class connection_limit {
public:
  // Held for the life of one connection; releasing it (destruction) frees the slot.
  class slot {
  public:
    slot(slot&&) noexcept = default;
    slot& operator=(slot&&) = delete;
    slot(const slot&) = delete;
    slot& operator=(const slot&) = delete;
    ~slot() {
      if (open_) --*open_;
    }

  private:
    friend class connection_limit;
    explicit slot(std::shared_ptr<std::size_t> open) : open_(std::move(open)) { ++*open_; }
    std::shared_ptr<std::size_t> open_;
  };

  explicit connection_limit(std::size_t most) : most_(most) {}

  // A slot, or none when `most` connections are open. One thread only, like the whole server.
  std::optional<slot> take() {
    if (*open_ >= most_) return std::nullopt;
    return slot(open_);
  }
  std::size_t open() const { return *open_; }
  std::size_t most() const { return most_; }

private:
  std::size_t most_;
  // Shared with the slots, so a connection that outlives the listener still frees safely.
  std::shared_ptr<std::size_t> open_ = std::make_shared<std::size_t>(0);
};

} // namespace corvane::sim
