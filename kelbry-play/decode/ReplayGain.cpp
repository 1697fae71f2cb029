#include "decode/ReplayGain.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace Kelbry::Play {

namespace {

// ReplayGain's reference level lies 5 dB above the -23 LUFS of EBU R128, which Opus's gains
// are given towards.
constexpr double R128ToReplayGainDb = 5.0;

// A number at the start of `text`, with an optional unit after it ("-6.20 dB"); nothing when
// there is no finite number.
std::optional<double> LeadingNumber(const char* text) {
    if (!text) {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text, &end);
    if (end == text || errno != 0 || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// An R128 gain: a whole number of 1/256 dB, as Opus's tags hold it.
std::optional<double> R128Gain(const char* text) {
    if (!text) {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || value < -32768 || value > 32767) {
        return std::nullopt;
    }
    return double(value) / 256.0 + R128ToReplayGainDb;
}

// A peak is a positive amplitude; 0 or below says nothing.
std::optional<double> Peak(const char* text) {
    const auto value = LeadingNumber(text);
    return value && *value > 0 ? value : std::nullopt;
}

// Gains beyond this are taken for damaged tags: no track is mastered 60 dB off.
constexpr double MaxGainDb = 60;

std::optional<double> Gain(std::optional<double> db) {
    return db && std::fabs(*db) <= MaxGainDb ? db : std::nullopt;
}

std::string Decibels(double db) {
    char text[32];
    std::snprintf(text, sizeof text, "%+.2f dB", db);
    return text;
}

} // namespace

ReplayGainTags ReplayGainFromLookup(const TagLookup& lookup) {
    ReplayGainTags tags;
    tags.trackGainDb = Gain(LeadingNumber(lookup("REPLAYGAIN_TRACK_GAIN")));
    tags.trackPeak = Peak(lookup("REPLAYGAIN_TRACK_PEAK"));
    tags.albumGainDb = Gain(LeadingNumber(lookup("REPLAYGAIN_ALBUM_GAIN")));
    tags.albumPeak = Peak(lookup("REPLAYGAIN_ALBUM_PEAK"));
    if (!tags.trackGainDb) {
        tags.trackGainDb = Gain(R128Gain(lookup("R128_TRACK_GAIN")));
    }
    if (!tags.albumGainDb) {
        tags.albumGainDb = Gain(R128Gain(lookup("R128_ALBUM_GAIN")));
    }
    return tags;
}

ChosenGain ChooseGain(const ReplayGainTags& tags, const ReplayGainSettings& settings) {
    using Mode = ReplayGainSettings::Mode;
    if (settings.mode == Mode::No) {
        return {};
    }
    const bool album = settings.mode == Mode::Album;
    struct Pick {
        const char* name;
        std::optional<double> gainDb;
        std::optional<double> peak;
    };
    const Pick albumPick{"album", tags.albumGainDb, tags.albumPeak};
    const Pick trackPick{"track", tags.trackGainDb, tags.trackPeak};
    const Pick& preferred = album ? albumPick : trackPick;
    const Pick& other = album ? trackPick : albumPick;
    const Pick* pick = preferred.gainDb ? &preferred : other.gainDb ? &other : nullptr;
    ChosenGain chosen;
    if (!pick) {
        chosen.factor = std::pow(10.0, settings.fallbackDb / 20);
        chosen.description =
            settings.fallbackDb == 0
                ? "no ReplayGain tags"
                : "ReplayGain fallback " + Decibels(settings.fallbackDb) + ", no tags";
        return chosen;
    }
    const double db = *pick->gainDb + settings.preampDb;
    chosen.factor = std::pow(10.0, db / 20);
    chosen.description = std::string("ReplayGain ") + pick->name + " " + Decibels(db);
    if (settings.preventClip && pick->peak && chosen.factor * *pick->peak > 1) {
        chosen.factor = 1 / *pick->peak;
        chosen.description +=
            ", lowered to " + Decibels(20 * std::log10(chosen.factor)) + " by the peak";
    }
    return chosen;
}

std::optional<ReplayGainSettings::Mode> ParseReplayGainMode(const std::string& word) {
    using Mode = ReplayGainSettings::Mode;
    if (word == "no") {
        return Mode::No;
    }
    if (word == "track") {
        return Mode::Track;
    }
    if (word == "album") {
        return Mode::Album;
    }
    return std::nullopt;
}

} // namespace Kelbry::Play
