/*
 * Looks a path up with stat and throws PlayError for the first reason found against opening it.
 */
#include "decode/TrackFileCheck.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "decode/PlayFormat.h"

namespace Kelbry::Play {

void CheckTrackFile(const std::string& path) {
    if (path == "-") {
        return;
    }
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        throw PlayError("cannot open " + path + ": " + std::strerror(errno));
    }
    if (S_ISDIR(info.st_mode)) {
        throw PlayError("cannot open " + path + ": it is a directory");
    }
    // Size counts for regular files only: a pipe may report 0 and still deliver data.
    if (S_ISREG(info.st_mode) && info.st_size == 0) {
        throw PlayError("cannot open " + path + ": the file is empty");
    }
}

} // namespace Kelbry::Play
