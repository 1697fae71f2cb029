// ReplayGain: the level a track's tags ask it to play at, and the factor that brings it there.
#pragma once

#include <optional>
#include <string>

#include "decode/TrackTags.h"

namespace Kelbry::Play {

// --replaygain and its companions.
struct ReplayGainSettings {
    enum class Mode { No, Track, Album };
    Mode mode = Mode::No;
    bool preventClip = true; // --replaygain-clip: lower the gain so the tagged peak stays ≤ 1
    double preampDb = 0;     // --replaygain-preamp: added to a tagged gain
    double fallbackDb = 0;   // --replaygain-fallback: the gain of a track without tags
};

// The gains and peaks a track is tagged with: REPLAYGAIN_* tags ("-6.20 dB", peaks as linear
// amplitude, 1 full scale), or Opus's R128_* gains, which are whole numbers in 1/256 dB towards
// -23 LUFS, 5 dB below ReplayGain's reference level, and carry no peak.
struct ReplayGainTags {
    std::optional<double> trackGainDb;
    std::optional<double> trackPeak;
    std::optional<double> albumGainDb;
    std::optional<double> albumPeak;
};

ReplayGainTags ReplayGainFromLookup(const TagLookup& lookup);

// The factor samples are multiplied by, and how the start line tells it.
struct ChosenGain {
    double factor = 1;
    // "ReplayGain track -6.00 dB", "ReplayGain fallback -3.00 dB, no tags", "" for none.
    std::string description;
};

// Album mode takes the track's gain for a track without album tags, as track mode takes the
// album's for one without track tags; a track with neither gets the fallback. The preamp adds
// to a tagged gain only. Preventing clipping lowers the factor to 1 / peak where the peak is
// tagged. No gain at all in mode No.
ChosenGain ChooseGain(const ReplayGainTags& tags, const ReplayGainSettings& settings);

// Parses "track", "album" or "no"; nothing for another word.
std::optional<ReplayGainSettings::Mode> ParseReplayGainMode(const std::string& word);

} // namespace Kelbry::Play
