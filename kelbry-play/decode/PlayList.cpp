#include "decode/PlayList.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>

#include <sys/stat.h>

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

// A file:// address's path: "localhost" as its host stands for this machine; %XX escapes are the
// bytes they stand for. Empty when it names another host.
std::string FileUriPath(const std::string& uri) {
    std::string rest = uri.substr(7);
    if (rest.rfind("localhost/", 0) == 0) {
        rest.erase(0, 9);
    }
    if (rest.empty() || rest[0] != '/') {
        return {};
    }
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const auto hex = [&](std::size_t at) { return std::isxdigit((unsigned char)rest[at]); };
        if (rest[i] == '%' && i + 2 < rest.size() && hex(i + 1) && hex(i + 2)) {
            path += char(std::stoi(rest.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            path += rest[i];
        }
    }
    return path;
}

// The lists being read, from the outermost: a list that names one of them would name itself.
using ListChain = std::vector<std::pair<dev_t, ino_t>>;

// The title of an "#EXTINF:SECONDS [ATTRIBUTES],TITLE" line: what follows the first comma outside
// the attributes' quotes; empty for another line.
std::string ExtinfTitle(const std::string& line) {
    if (line.rfind("#EXTINF:", 0) != 0) {
        return {};
    }
    bool quoted = false;
    for (std::size_t i = 8; i < line.size(); ++i) {
        if (line[i] == '"') {
            quoted = !quoted;
        } else if (line[i] == ',' && !quoted) {
            return Trimmed(line.substr(i + 1));
        }
    }
    return {};
}

void Expand(const std::string& path, const std::string& title, int depth, ListChain& reading,
            PlayList& list) {
    if (!IsListName(path)) {
        list.paths.push_back(path);
        list.titles.push_back(title);
        return;
    }
    struct stat status {};
    if (stat(path.c_str(), &status) == 0) {
        const std::pair<dev_t, ino_t> id{status.st_dev, status.st_ino};
        if (std::find(reading.begin(), reading.end(), id) != reading.end()) {
            list.errors.push_back("cannot read play list " + path +
                                  " again: it is already being read (a list that names itself)");
            return;
        }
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
    reading.emplace_back(status.st_dev, status.st_ino);
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string line;
    std::string entryTitle; // from the #EXTINF line before the entry
    while (std::getline(in, line)) {
        line = Trimmed(line);
        if (line.empty() || line[0] == '#') {
            if (!line.empty()) {
                entryTitle = ExtinfTitle(line);
            }
            continue;
        }
        if (line.rfind("file://", 0) == 0) {
            const std::string local = FileUriPath(line);
            if (local.empty()) {
                list.errors.push_back("cannot play " + line + " from " + path +
                                      ": not a file on this machine");
                continue;
            }
            line = local;
        }
        Expand(line[0] == '/' ? line : folder + line, entryTitle, depth + 1, reading, list);
        entryTitle.clear();
    }
    reading.pop_back();
}

} // namespace

PlayList ReadPlayList(const std::vector<std::string>& files) {
    PlayList list;
    for (const std::string& file : files) {
        ListChain reading;
        Expand(file, {}, 0, reading, list);
    }
    return list;
}

std::string TrackName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos || slash + 1 == path.size() ? path : path.substr(slash + 1);
}

} // namespace Kelbry::Play
