#include "terminal/TextColumns.h"

#include <clocale>
#include <cstdint>
#include <cwchar>

#include <locale.h>

namespace Kelbry::Play {

namespace {

// One character of `text` at `at`: its length in bytes (1 for a byte that starts none) and its
// code point (none, -1, for such a byte).
struct Character {
    std::size_t bytes;
    std::int32_t code;
};

Character CharacterAt(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || at + length > text.size()) {
        return {1, -1};
    }
    std::int32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return {1, -1};
        }
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    return {length, code};
}

// wcwidth in a UTF-8 locale of its own, whatever the process's locale is.
int CodeColumns(std::int32_t code) {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    if (code < 0) {
        return 1;
    }
    if (code < 0x80 || !utf8) {
        return 1;
    }
    const locale_t previous = uselocale(utf8);
    const int columns = wcwidth(wchar_t(code));
    uselocale(previous);
    return columns < 0 ? 1 : columns;
}

} // namespace

int TextColumns(const std::string& text) {
    int columns = 0;
    for (std::size_t at = 0; at < text.size();) {
        const Character c = CharacterAt(text, at);
        columns += CodeColumns(c.code);
        at += c.bytes;
    }
    return columns;
}

std::string FitColumns(const std::string& text, int columns) {
    int used = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const Character c = CharacterAt(text, at);
        const int width = CodeColumns(c.code);
        if (used + width > columns) {
            break;
        }
        used += width;
        at += c.bytes;
    }
    return text.substr(0, at);
}

} // namespace Kelbry::Play
