// Storage for the fuzzers' large buffers (chunks' samples, the fake ring) that stays mapped from
// one input to the next. Fresh memory costs a page fault per page touched, and an input that
// plays a second of 8-channel audio touches thousands: reused pages keep the fuzzer at thousands
// of inputs a second. AddressSanitizer still sees every byte outside a live buffer as poisoned.
#pragma once

#include <cstddef>

namespace KelbryFuzz {

// Sets the pool up; called once before the first input.
void PrepareBytes();
// `size` bytes, not zeroed. Never null; aborts when the system has no memory left.
unsigned char* TakeBytes(std::size_t size);
// Gives back what TakeBytes returned for the same `size`; null is ignored.
void GiveBytes(unsigned char* bytes, std::size_t size);

} // namespace KelbryFuzz
