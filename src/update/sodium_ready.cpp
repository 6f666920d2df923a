/*
 * Runs sodium_init once per process; a throw leaves the flag unset, so the next call retries.
 */
#include "update/sodium_ready.h"

#include <mutex>
#include <sodium.h>
#include <stdexcept>

namespace corvane::update {

void ensure_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  });
}

} // namespace corvane::update
