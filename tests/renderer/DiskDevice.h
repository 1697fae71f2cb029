// Points SDL at its disk driver for the life of the object, so that the bytes the audio callback
// produced can be read back from a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KelbryTest {

class DiskDevice {
public:
    // `delayMs` < 0 keeps SDL's default pace (about real time); 0 runs as fast as data comes.
    explicit DiskDevice(int delayMs);
    ~DiskDevice();
    DiskDevice(const DiskDevice&) = delete;
    DiskDevice& operator=(const DiskDevice&) = delete;

    const std::string& Path() const { return path; }
    // Everything written so far.
    std::vector<unsigned char> Read() const;
    std::uint64_t Size() const;

private:
    std::string path;
};

} // namespace KelbryTest
