/*
 * Settles where a render goes and in which format before any file is made. The name alone gives
 * the format; then the file system tells what stands at the path. A symbolic link is swapped for
 * the file it leads to, so the render replaces that file and the link stays. The mode and owner
 * gathered here are what PartialFile gives the finished render.
 */
#include "output/OutputTarget.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "decode/PlayFormat.h"

namespace Kelbry::Play {

namespace {

// Changes A to Z only, whatever the locale: "FLAC" becomes "flac".
std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return text;
}

OutputFormat FormatOfName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = base.find_last_of('.');
    // A leading dot marks a hidden name, not an extension, so ".flac" is written as WAV. "song."
    // has an empty extension and is refused below.
    if (dot == std::string::npos || dot == 0) {
        return OutputFormat::Wav;
    }
    const std::string extension = Lower(base.substr(dot + 1));
    if (extension == "flac") {
        return OutputFormat::Flac;
    }
    if (extension == "wav" || extension == "wave" || extension == "rf64") {
        return OutputFormat::Wav;
    }
    throw PlayError("cannot write " + path + ": --out writes WAV (.wav) and FLAC (.flac), not ." +
                    extension);
}

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a regular file";
}

void RefuseAnInput(const OutputTarget& target, const std::vector<std::string>& inputs) {
    struct stat out {};
    if (stat(target.path.c_str(), &out) != 0) {
        return;
    }
    for (const std::string& input : inputs) {
        // Standard input may be the target itself, redirected from it.
        struct stat in {};
        const bool found = input == "-" ? fstat(STDIN_FILENO, &in) == 0
                                        : !input.empty() && stat(input.c_str(), &in) == 0;
        // Inode numbers are unique only within one file system, so the device has to match too.
        // Hard links and other spellings of the path are caught this way.
        if (found && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
            throw PlayError("cannot write " + target.shown + ": it is the file being played (" +
                            input + ")");
        }
    }
}

} // namespace

OutputTarget CheckOutputTarget(const std::string& path, const std::vector<std::string>& inputs) {
    OutputTarget target;
    target.shown = path;
    target.path = path;
    target.format = FormatOfName(path);
    struct stat info {};
    // Looks at the link itself, so that a link to nothing is not taken for a new file.
    if (lstat(path.c_str(), &info) != 0) {
        if (errno != ENOENT) {
            throw PlayError("cannot write " + path + ": " + std::strerror(errno));
        }
        return target; // a new file; its folder is checked when the render file is made
    }
    if (S_ISLNK(info.st_mode)) {
        char resolved[PATH_MAX];
        // This stat refills info, which described the link until now: the checks below judge the
        // file behind it.
        if (!realpath(path.c_str(), resolved) || stat(resolved, &info) != 0) {
            throw PlayError("cannot write " + path + ": it is a symbolic link to a missing file");
        }
        target.path = resolved;
    }
    if (!S_ISREG(info.st_mode)) {
        throw PlayError("cannot write " + path + ": it is " + KindOf(info.st_mode) +
                        "; --out writes regular files only");
    }
    RefuseAnInput(target, inputs);
    if (access(target.path.c_str(), W_OK) != 0) {
        throw PlayError("cannot write " + path + ": " + std::strerror(errno));
    }
    target.exists = true;
    // Drops the file type bits: 0100644 becomes 0644.
    target.mode = info.st_mode & 07777;
    target.owner = info.st_uid;
    target.group = info.st_gid;
    return target;
}

OutputTarget FallbackTarget(const std::vector<std::string>& inputs) {
    for (int n = 1;; ++n) {
        const std::string name =
            n == 1 ? "kelbry-play-out.wav" : "kelbry-play-out-" + std::to_string(n) + ".wav";
        struct stat info {};
        // A link to nothing counts as a taken name as well.
        if (lstat(name.c_str(), &info) == 0) {
            continue;
        }
        if (errno != ENOENT || n > 9999) {
            throw PlayError("cannot write " + name + ": " + std::strerror(errno));
        }
        OutputTarget target = CheckOutputTarget(name, inputs);
        // The name may be taken while the render runs: Commit then fails and keeps both files.
        target.mayReplace = false;
        return target;
    }
}

} // namespace Kelbry::Play
