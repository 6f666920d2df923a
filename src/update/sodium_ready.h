#pragma once

namespace corvane::update {

// libsodium must be initialised once before its random numbers and signatures are used; safe to
// call from any thread, any number of times.
void ensure_sodium();

} // namespace corvane::update
