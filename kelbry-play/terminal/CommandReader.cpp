/*
 * Cuts a stream of bytes into lines and turns each into a command or an error message. Feed
 * gathers bytes in `pending`, which lasts between calls, so a line may arrive in pieces; each
 * newline hands it to TakeLine, which checks its length and passes it to ParseLine. Finish must be
 * called at the end of the input, or a last line without a newline is lost.
 */
#include "terminal/CommandReader.h"

#include <cmath>
#include <sstream>

#include "DecimalNumber.h"

namespace Kelbry::Play {

namespace {

// A line longer than this is not a command; it is dropped rather than buffered without end.
constexpr std::size_t MaxLineBytes = 1024;

} // namespace

std::optional<Command> CommandReader::ParseLine(const std::string& line, std::string& error) {
    std::istringstream words(line);
    std::string name, argument, extra;
    // Words that are not there stay empty. The third is read only so that seek and volume can
    // refuse a line such as "volume 5 6".
    words >> name >> argument >> extra;
    if (name.empty()) {
        return std::nullopt;
    }
    using Kind = Command::Kind;
    struct Plain {
        const char* name;
        Kind kind;
    };
    static constexpr Plain PlainCommands[] = {
        {"pause", Kind::Pause},   {"resume", Kind::Resume},         {"position", Kind::Position},
        {"status", Kind::Status}, {"mute", Kind::ToggleMute},       {"next", Kind::Next},
        {"prev", Kind::Previous}, {"shuffle", Kind::ToggleShuffle}, {"quit", Kind::Quit}};
    for (const Plain& plain : PlainCommands) {
        if (name == plain.name) {
            if (!argument.empty()) {
                error = "'" + name + "' takes no argument: '" + line + "'";
                return std::nullopt;
            }
            return Command{plain.kind};
        }
    }
    const auto value = ParseDecimal(argument);
    if (name == "seek") {
        // "seek 30" goes to 30 s; "seek +5" and "seek -5" move from where playback is.
        const bool relative = !argument.empty() && (argument[0] == '+' || argument[0] == '-');
        // The sign stays part of the number: "seek -5" becomes SeekBy with -5, while "seek 30"
        // becomes SeekTo with 30.
        if (!value || (!relative && *value < 0) || !extra.empty()) {
            error = "'seek' takes a number of seconds, 0 or more, or +S or -S: '" + line + "'";
            return std::nullopt;
        }
        return Command{relative ? Kind::SeekBy : Kind::SeekTo, *value};
    }
    if (name == "volume") {
        // A fraction such as 12.5 differs from its floor and is refused, so the cast to int below
        // loses nothing.
        if (!value || *value != std::floor(*value) || *value < 0 || *value > 100 ||
            !extra.empty()) {
            error = "'volume' takes a whole number from 0 to 100: '" + line + "'";
            return std::nullopt;
        }
        return Command{Kind::SetVolume, 0, int(*value)};
    }
    error =
        "unknown command '" + line +
        "' (pause, resume, seek SECONDS, seek +S, seek -S, volume N, mute, next, prev, shuffle, "
        "position, status, quit)";
    return std::nullopt;
}

void CommandReader::Feed(const char* data, std::size_t size, ReadCommands& out) {
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            TakeLine(std::move(pending), out);
            // A string that has been moved from may hold anything, so it is emptied before the
            // next line starts.
            pending.clear();
        } else if (pending.size() <= MaxLineBytes) {
            // Grows to 1025 bytes at most, and the rest up to the newline is dropped. The one byte
            // past the limit shows TakeLine that the line was too long, and leaves room for the
            // '\r' of a line of exactly 1024.
            pending.push_back(data[i]);
        }
    }
}

void CommandReader::Finish(ReadCommands& out) {
    if (!pending.empty()) {
        TakeLine(std::move(pending), out);
        pending.clear();
    }
}

void CommandReader::TakeLine(std::string line, ReadCommands& out) {
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    if (line.size() > MaxLineBytes) {
        out.errors.push_back("a line of more than " + std::to_string(MaxLineBytes) +
                             " bytes is not a command");
        return;
    }
    std::string error;
    if (auto command = ParseLine(line, error)) {
        out.commands.push_back(*command);
    } else if (!error.empty()) {
        // No command and no error means a blank line, which is passed over silently.
        out.errors.push_back(error);
    }
}

} // namespace Kelbry::Play
