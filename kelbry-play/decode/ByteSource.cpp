/*
 * Gives positioned reads over two kinds of storage, behind one interface. Two factory functions at
 * the end choose the class, and callers hold only the base pointer. Both classes fix their size at
 * construction and keep no read position, so reads can come in any order and one doesn't disturb
 * the next.
 */
#include "decode/ByteSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kelbry::Play {

namespace {

class FileBytes final : public ByteSource {
public:
    FileBytes(int fd, std::uint64_t size) : fd(fd), size(size) {}
    ~FileBytes() override { close(fd); }
    // A copy would close the same descriptor a second time.
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    std::uint64_t Size() const override { return size; }
    long long ReadAt(std::uint64_t offset, void* out, std::size_t bytes) const override {
        auto* to = static_cast<unsigned char*>(out);
        std::size_t got = 0;
        // pread may return less than asked before the end, so the loop asks for the rest: 4096
        // wanted and 1000 read leaves 3096 at offset + 1000.
        while (got < bytes) {
            const ssize_t n = pread(fd, to + got, bytes - got, off_t(offset + got));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // Bytes already gathered by earlier passes are not reported.
            if (n < 0) {
                return -1;
            }
            if (n == 0) {
                break;
            }
            got += std::size_t(n);
        }
        return static_cast<long long>(got);
    }

private:
    const int fd;
    const std::uint64_t size;
};

class ImageBytes final : public ByteSource {
public:
    explicit ImageBytes(std::vector<unsigned char> image) : image(std::move(image)) {}

    std::uint64_t Size() const override { return image.size(); }
    long long ReadAt(std::uint64_t offset, void* out, std::size_t bytes) const override {
        // Checked first because the unsigned subtraction below would wrap for an offset past the
        // end. With 10 bytes, offset 8 and 4 wanted, 2 are copied.
        if (offset >= image.size()) {
            return 0;
        }
        const std::size_t n = std::min<std::uint64_t>(bytes, image.size() - offset);
        std::memcpy(out, image.data() + offset, n);
        return static_cast<long long>(n);
    }

private:
    const std::vector<unsigned char> image;
};

} // namespace

std::unique_ptr<ByteSource> OpenFileBytes(const std::string& path) {
    // Looked at before it is opened: opening a pipe and closing it again would lose what its
    // writer has sent.
    struct stat named {};
    if (stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) {
        return nullptr;
    }
    // The path may name something else since stat: with O_NONBLOCK, opening a pipe to read returns
    // without waiting for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info {};
    // Asks the descriptor itself, so the type and size belong to the file that is read.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return nullptr;
    }
    // Played from start to end: the kernel may read ahead further than it would.
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::make_unique<FileBytes>(fd, std::uint64_t(info.st_size));
}

std::unique_ptr<ByteSource> MemoryBytes(std::vector<unsigned char> image) {
    return std::make_unique<ImageBytes>(std::move(image));
}

} // namespace Kelbry::Play
