// The line commands read from standard input when it is not a terminal.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "terminal/Commands.h"

namespace Kelbry::Play {

// What one read from standard input brought: the commands in order, and a message for each line
// that is not a command.
struct ReadCommands {
    std::vector<Command> commands;
    std::vector<std::string> errors;
};

class CommandReader {
public:
    // Adds bytes read from standard input; every complete line is parsed into `out`.
    void Feed(const char* data, std::size_t size, ReadCommands& out);
    // At the end of input: parses what is left, a last line without a newline.
    void Finish(ReadCommands& out);

    // One line: a command, nothing for a blank line, or a message in `error`.
    static std::optional<Command> ParseLine(const std::string& line, std::string& error);

private:
    void TakeLine(std::string line, ReadCommands& out);

    std::string pending; // the start of a line whose newline has not come yet
};

} // namespace Kelbry::Play
