// Checks what a device played (a disk-driver capture) against what was written to it.
#pragma once

#include <vector>

#include <gtest/gtest.h>

namespace Kelbry::Player::Test {

using Bytes = std::vector<unsigned char>;

// Success when `output` is silence, then each of `segments` exactly, in order, with nothing but
// silence before, between and after them. Use one segment for bytes that must play without a
// gap. The failure names the first byte that breaks the rule.
::testing::AssertionResult PlaysInOrderWithinSilence(const Bytes& output,
                                                     const std::vector<Bytes>& segments,
                                                     unsigned char silence);

} // namespace Kelbry::Player::Test
