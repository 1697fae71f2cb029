/*
 * Maps a volume, clamped to 0 to 100, to a level on the chosen curve.
 */
#include "output/VolumeCurve.h"

#include <algorithm>
#include <cmath>

namespace Kelbry::Play {

int PluginLevel(VolumeCurve curve, int volume) {
    volume = std::clamp(volume, 0, 100);
    if (curve == VolumeCurve::Linear || volume == 0) {
        return volume;
    }
    const double fraction = volume / 100.0;
    // Volume 50 gives 12.5, which lround takes to 13; volume 10 gives 0.1, which rounds to 0 and
    // is raised to 1.
    return std::max(1, int(std::lround(100 * fraction * fraction * fraction)));
}

int VolumeKeyStep(VolumeCurve curve) {
    return curve == VolumeCurve::Cubic ? 2 : 10;
}

std::optional<VolumeCurve> ParseVolumeCurve(const std::string& word) {
    if (word == "linear") {
        return VolumeCurve::Linear;
    }
    if (word == "cubic") {
        return VolumeCurve::Cubic;
    }
    return std::nullopt;
}

} // namespace Kelbry::Play
