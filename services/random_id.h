// Random numbers for names and ids that must not repeat between runs.
#pragma once

#include <cstdint>

// 64 random bits from the kernel's generator (getrandom); from
// std::random_device where that fails.  Not std::random_device first: its
// start asks the processor what it has (cpuid), which a virtual machine
// answers slowly, some 40 microseconds a time.
std::uint64_t random_id();
