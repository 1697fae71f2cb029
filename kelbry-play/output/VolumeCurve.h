// How the player's volume, 0 to 100, becomes the plug-in's level (IAudioRendererControl's
// SetVolume: a whole percentage of full amplitude, as ever).
#pragma once

#include <optional>
#include <string>

namespace Kelbry::Play {

enum class VolumeCurve {
    // The volume is the amplitude in percent; keys move it by 10.
    Linear,
    // The amplitude is the cube of the volume's fraction (50 plays at 12.5 %, about -18 dB), so
    // that equal steps sound about equally loud; keys move it by 2.
    Cubic,
};

// The level handed to SetVolume for `volume` (0 to 100). The plug-in's level is a whole
// percentage: on the cubic curve every volume above 0 whose cube falls below 1 % plays at 1 %,
// never at silence.
int PluginLevel(VolumeCurve curve, int volume);

// How far a volume key moves the volume.
int VolumeKeyStep(VolumeCurve curve);

// Parses "cubic" or "linear"; nothing for another word.
std::optional<VolumeCurve> ParseVolumeCurve(const std::string& word);

} // namespace Kelbry::Play
