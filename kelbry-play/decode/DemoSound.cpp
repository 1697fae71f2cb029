#include "decode/DemoSound.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "output/WavFile.h"

namespace Kelbry::Play {

namespace {

constexpr std::uint32_t DemoRate = 44100;
constexpr double DemoSeconds = 4.0;
constexpr double Pi = 3.14159265358979323846;

struct Note {
    double hertz;
    double entrySeconds;
    double pan; // 0 left, 1 right
};

// C major: C4 E4 G4 C5, each entering half a second after the one before.
constexpr Note Chord[] = {
    {261.63, 0.0, 0.3},
    {329.63, 0.5, 0.7},
    {392.00, 1.0, 0.4},
    {523.25, 1.5, 0.6},
};

// A soft attack, then a slow decay; 0 before the note enters.
double Envelope(double sinceEntry) {
    if (sinceEntry < 0) {
        return 0;
    }
    const double attack = std::min(1.0, sinceEntry / 0.02);
    return attack * std::exp(-0.6 * sinceEntry);
}

} // namespace

std::vector<unsigned char> MakeDemoWav() {
    const StreamFormat format{DemoRate, Proc::SampleFormatS16, 2};
    const auto frames = std::uint32_t(DemoRate * DemoSeconds);
    std::vector<unsigned char> wav = WavHeader(format, std::uint64_t(frames) * 4);
    wav.reserve(wav.size() + std::size_t(frames) * 4);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double t = double(i) / DemoRate;
        // Fade the last quarter second out so that the end does not click.
        const double fade = std::min(1.0, (DemoSeconds - t) / 0.25);
        double left = 0;
        double right = 0;
        for (const Note& note : Chord) {
            const double tone = std::sin(2 * Pi * note.hertz * t) +
                                0.3 * std::sin(4 * Pi * note.hertz * t); // a little overtone
            const double v = 0.18 * Envelope(t - note.entrySeconds) * tone * fade;
            left += v * (1 - note.pan);
            right += v * note.pan;
        }
        for (double channel : {left, right}) {
            const auto sample = std::int16_t(std::lround(std::clamp(channel, -1.0, 1.0) * 32767));
            wav.push_back(static_cast<unsigned char>(sample & 0xFF));
            wav.push_back(static_cast<unsigned char>((sample >> 8) & 0xFF));
        }
    }
    return wav;
}

} // namespace Kelbry::Play
