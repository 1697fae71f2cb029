// The play list: the files named on the command line in order, with .m3u lists read into it.
#pragma once

#include <string>
#include <vector>

namespace Kelbry::Play {

struct PlayList {
    std::vector<std::string> paths;
    // For each path, the title an m3u list's #EXTINF line gave it ("#EXTINF:183,Artist - Title"
    // before its line), or empty.
    std::vector<std::string> titles;
    // One line for each list that could not be read; its entries are missing from `paths`.
    std::vector<std::string> errors;
};

// Expands `files`: a name ending in .m3u or .m3u8 is a list of one path a line (blank lines and
// lines starting with '#' are skipped), each relative to the list's folder unless absolute, or a
// file:// address (its %XX escapes decoded); a list may name other lists, but not one it is
// inside of (that one is an error, and skipped). Every other name is a track, "-" standard input
// among them.
PlayList ReadPlayList(const std::vector<std::string>& files);

// What the player calls a track on screen: its file name without the folders.
std::string TrackName(const std::string& path);

} // namespace Kelbry::Play
