#include "decode/PlayList.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace Kelbry::Play {

namespace {

// Lists naming lists: deeper than this is taken for a list that names itself.
constexpr int MaxListDepth = 8;

bool IsListName(const std::string& path) {
    std::string lower(path);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    auto endsWith = [&](const char* suffix) {
        const std::size_t n = std::strlen(suffix);
        return lower.size() > n && lower.compare(lower.size() - n, n, suffix) == 0;
    };
    return endsWith(".m3u") || endsWith(".m3u8");
}

std::string Trimmed(std::string line) {
    // A byte-order mark, a carriage return from a list written on Windows, spaces around.
    if (line.rfind("\xEF\xBB\xBF", 0) == 0) {
        line.erase(0, 3);
    }
    const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!line.empty() && isSpace(static_cast<unsigned char>(line.back()))) {
        line.pop_back();
    }
    const auto first = std::find_if_not(line.begin(), line.end(), isSpace);
    return std::string(first, line.end());
}

void Expand(const std::string& path, int depth, PlayList& list) {
    if (!IsListName(path)) {
        list.paths.push_back(path);
        return;
    }
    if (depth > MaxListDepth) {
        list.errors.push_back("cannot read play list " + path + ": lists nest more than " +
                              std::to_string(MaxListDepth) + " deep");
        return;
    }
    std::ifstream in(path);
    if (!in) {
        list.errors.push_back("cannot read play list " + path + ": " + std::strerror(errno));
        return;
    }
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string line;
    while (std::getline(in, line)) {
        line = Trimmed(line);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line.rfind("file://", 0) == 0) {
            line.erase(0, 7);
        }
        Expand(line[0] == '/' ? line : folder + line, depth + 1, list);
    }
}

} // namespace

PlayList ReadPlayList(const std::vector<std::string>& files) {
    PlayList list;
    for (const std::string& file : files) {
        Expand(file, 0, list);
    }
    return list;
}

std::string TrackName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos || slash + 1 == path.size() ? path : path.substr(slash + 1);
}

} // namespace Kelbry::Play
