/*
 * Turns raw tag values into single-line text, and that text into a headline or a quoted status
 * value. TagsFromLookup tries the keys for each field in order and cleans what it finds, leaving a
 * field empty when no key gives visible text.
 */
#include "decode/TrackTags.h"

namespace Kelbry::Play {

namespace {

// The first line of `value`, without control characters and surrounding blanks.
std::string OneLine(const char* value) {
    std::string line;
    for (const char* c = value; *c != '\0' && *c != '\n' && *c != '\r'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        // Bytes from 0x80 up are kept, so UTF-8 text survives; compared as a signed char they
        // would be negative and dropped.
        if (byte >= 0x20 && byte != 0x7F) {
            line.push_back(*c);
        } else if (byte == '\t') {
            line.push_back(' ');
        }
    }
    const auto first = line.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    return line.substr(first, line.find_last_not_of(' ') - first + 1);
}

std::string FirstOf(const TagLookup& lookup, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        if (const char* value = lookup(key)) {
            // A value that is blank once cleaned counts as missing, so the next key gets its turn.
            std::string line = OneLine(value);
            if (!line.empty()) {
                return line;
            }
        }
    }
    return {};
}

} // namespace

TrackTags TagsFromLookup(const TagLookup& lookup) {
    TrackTags tags;
    tags.title = FirstOf(lookup, {"title"});
    tags.artist = FirstOf(lookup, {"artist", "album_artist"});
    tags.album = FirstOf(lookup, {"album"});
    tags.track = FirstOf(lookup, {"track"});
    tags.date = FirstOf(lookup, {"date", "year"});
    return tags;
}

std::string TrackHeadline(const TrackTags& tags, const std::string& fallbackTitle) {
    std::string headline = tags.title.empty() ? fallbackTitle : tags.title;
    if (!tags.artist.empty()) {
        headline = tags.artist + " - " + headline;
    }
    if (!tags.album.empty()) {
        headline += " (" + tags.album + ")";
    }
    return headline;
}

std::string QuoteStatusValue(const std::string& value) {
    // An empty value is quoted too, as "", so that it still shows as a value. The text say "hi"
    // becomes "say \"hi\"".
    if (!value.empty() && value.find_first_of(" \"\\") == std::string::npos) {
        return value;
    }
    std::string quoted = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\') {
            quoted.push_back('\\');
        }
        quoted.push_back(c);
    }
    return quoted + "\"";
}

} // namespace Kelbry::Play
