#include "output/PartialFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "decode/PlayFormat.h"

namespace Kelbry::Play {

namespace {

// Read before any other thread of the player creates files: umask has no read-only call.
mode_t NewFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

} // namespace

PartialFile::PartialFile(const OutputTarget& target) : target(target), newFileMode(NewFileMode()) {
    const std::string suffix = target.format == OutputFormat::Flac ? ".flac" : ".wav";
    std::string pattern = target.path + ".partial-XXXXXX" + suffix;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd = mkstemps(name.data(), int(suffix.size()));
    if (fd < 0) {
        throw PlayError("cannot write " + target.shown + ": " + std::strerror(errno));
    }
    path = name.data();
}

PartialFile::~PartialFile() {
    if (fd >= 0) {
        close(fd);
    }
    if (!committed && !path.empty()) {
        unlink(path.c_str());
    }
}

void PartialFile::StartWriteback() const {
    // Errors show in Commit's fsync, which waits for all of it.
    (void)sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void PartialFile::Commit() {
    const auto fail = [this](const std::string& what) {
        const std::string reason = std::strerror(errno);
        // A folder removed meanwhile took the render with it: nothing is left to point to.
        if (access(path.c_str(), F_OK) != 0) {
            throw PlayError("cannot write " + target.shown + ": " + what + ": " + reason +
                            "; the render's folder is gone, and the render with it");
        }
        committed = true; // the render is complete: keep it where it is
        throw PlayError("cannot write " + target.shown + ": " + what + ": " + reason +
                        "; the render is in " + path);
    };
    if (target.exists) {
        fchmod(fd, target.mode);
        (void)!fchown(fd, target.owner, target.group); // root keeps the owner; others cannot
    } else {
        fchmod(fd, newFileMode);
    }
    if (fsync(fd) != 0) {
        throw PlayError("cannot write " + target.shown + ": " + std::strerror(errno));
    }
    if (target.mayReplace) {
        if (rename(path.c_str(), target.path.c_str()) != 0) {
            fail("cannot rename the render");
        }
    } else {
        // Never over a file that appeared meanwhile.
        if (link(path.c_str(), target.path.c_str()) != 0) {
            fail("cannot name the render");
        }
        unlink(path.c_str());
    }
    committed = true;
}

} // namespace Kelbry::Play
