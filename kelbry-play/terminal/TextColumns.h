// How wide UTF-8 text is on a terminal, and how to cut it to a width without splitting a
// character: file names in the progress line may be in any script.
#pragma once

#include <string>

namespace Kelbry::Play {

// The columns `text` takes: a character as wcwidth counts it in a UTF-8 locale (2 for a wide
// one, 0 for a combining mark), 1 for a byte that is no part of a UTF-8 character or for a
// character wcwidth does not know.
int TextColumns(const std::string& text);

// The longest start of `text` that takes at most `columns` columns, cut between characters.
std::string FitColumns(const std::string& text, int columns);

} // namespace Kelbry::Play
