// The format of a file rendered from a play list when none is asked for.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "decode/PlayFormat.h"

namespace Kelbry::Play {

// The first track's rate and channels with the widest sample format of the list (unsigned 8-bit,
// signed 16-bit, signed 32-bit, 32-bit float in that order), so that no track of the render loses
// precision to an earlier, narrower one. Each file is opened once to read its format; a file
// that does not open is left to the render to report. Standard input ("-") and other pipes are
// not read ahead: a list that starts with one has no format here (it renders in the format of
// the track that comes first), and a later one is converted to the list's. `tracks` as the session
// holds them ("" is the built-in demo). None when no track opens.
std::optional<StreamFormat> RenderFormat(const std::vector<std::string>& tracks);

} // namespace Kelbry::Play
