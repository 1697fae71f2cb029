// What a track's tags say it is (title, artist, album, track number, date), and how the player
// shows it: on the start line, the progress line and in the status line.
#pragma once

#include <functional>
#include <string>

namespace Kelbry::Play {

struct TrackTags {
    std::string title;
    std::string artist;
    std::string album;
    std::string track; // as tagged: "3" or "3/12"
    std::string date;

    bool Empty() const { return title.empty() && artist.empty() && album.empty(); }
};

// A tag's value by its name (case-insensitive), or null when the track has none.
using TagLookup = std::function<const char*(const char* key)>;

// The tags under their usual names in FFmpeg's metadata: ID3 frames, Vorbis comments, MP4 atoms
// and RIFF INFO chunks all arrive as "title", "artist", "album", "track" and "date", with
// "album_artist" standing in for a missing artist and "year" for a missing date. Values are cut
// at their first line break and stripped of control characters: a tag never breaks a line.
TrackTags TagsFromLookup(const TagLookup& lookup);

// What the player calls a track: "ARTIST - TITLE (ALBUM)", with the parts the tags have;
// `fallbackTitle` (an m3u list's #EXTINF title, or the file's name) when they have no title.
std::string TrackHeadline(const TrackTags& tags, const std::string& fallbackTitle);

// `value` as one word of a name=value line: as it is when it holds no space, quote or backslash
// and is not empty; otherwise in double quotes, with \" and \\ inside.
std::string QuoteStatusValue(const std::string& value);

} // namespace Kelbry::Play
