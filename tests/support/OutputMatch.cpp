/*
 * Checks that captured output holds the expected segments whole and in order, with nothing but
 * silence around them. A position moves through the output: each segment is searched from there,
 * the bytes skipped to reach it must be silence, and the position then goes to the segment's end.
 * With silence 0, output 0 0 5 6 0 7 and segments {5 6} and {7} match at 2 and 5.
 */
#include "OutputMatch.h"

#include <algorithm>

namespace Kelbry::Player::Test {
namespace {

// The offset of the first byte in [from, to) of `output` that is not `silence`, or `to`.
std::size_t FirstSound(const Bytes& output, std::size_t from, std::size_t to,
                       unsigned char silence) {
    const auto begin = output.begin() + static_cast<std::ptrdiff_t>(from);
    const auto end = output.begin() + static_cast<std::ptrdiff_t>(to);
    return static_cast<std::size_t>(
        std::find_if(begin, end, [silence](unsigned char b) { return b != silence; }) -
        output.begin());
}

} // namespace

::testing::AssertionResult PlaysInOrderWithinSilence(const Bytes& output,
                                                     const std::vector<Bytes>& segments,
                                                     unsigned char silence) {
    std::size_t position = 0;
    for (std::size_t s = 0; s < segments.size(); ++s) {
        const Bytes& segment = segments[s];
        const auto found = std::search(output.begin() + static_cast<std::ptrdiff_t>(position),
                                       output.end(), segment.begin(), segment.end());
        // An empty segment is found at the position itself, which may be the output's end, so that
        // result alone is no failure.
        if (found == output.end() && !segment.empty()) {
            return ::testing::AssertionFailure() << "segment " << s << " (" << segment.size()
                                                 << " bytes) not played in full after offset "
                                                 << position << " of " << output.size();
        }
        const auto start = static_cast<std::size_t>(found - output.begin());
        // The search skips over any bytes: in 0 9 5 6 it finds {5 6} at 2, and only this scan
        // catches the 9.
        const std::size_t sound = FirstSound(output, position, start, silence);
        if (sound != start) {
            return ::testing::AssertionFailure() << "byte " << int(output[sound]) << " at offset "
                                                 << sound << " is neither silence nor segment " << s
                                                 << " (which starts at " << start << ")";
        }
        // Going past the match makes a repeated segment need a second occurrence.
        position = start + segment.size();
    }
    // Without segments this scan covers the whole output, which must then be silent.
    const std::size_t sound = FirstSound(output, position, output.size(), silence);
    if (sound != output.size()) {
        return ::testing::AssertionFailure() << "byte " << int(output[sound]) << " at offset "
                                             << sound << " follows the last segment";
    }
    return ::testing::AssertionSuccess();
}

} // namespace Kelbry::Player::Test
