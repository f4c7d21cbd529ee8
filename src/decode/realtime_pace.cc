#include "decode/realtime_pace.h"

#include <cerrno>
#include <chrono>

namespace quorvel {

namespace {

std::int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void RealtimePace::start() { startNanos_ = nowNanos(); }

void RealtimePace::waitFor(double seconds, IdleService* service) {
  const auto due = startNanos_ + static_cast<std::int64_t>(seconds * 1e9);
  for (std::int64_t left = due - nowNanos(); left > 0; left = due - nowNanos()) {
    WaitSet nothing;
    // Rounded up: a wait that ends early would only be repeated.
    if (waitServing(nothing, service, static_cast<int>((left + 999'999) / 1'000'000)) == EINTR) return;
  }
}

}  // namespace quorvel
