// The pipe SDL's disk driver writes the device's output into, for a render in real time.
#pragma once

#include <string>

#include "output/RenderSource.h"

namespace Kelbry::Play {

// SDL's disk driver opens a file by name and writes every block the callback produced to it.
// Named after this pipe's write end, it writes into the player instead, which puts the audio into
// the rendered file as it comes: nothing goes to disk twice, and nothing but the rendered file
// itself is ever on disk.
class DriverPipe final : public RenderSource {
public:
    // Throws PlayError when the system has no pipe to give.
    DriverPipe();
    ~DriverPipe() override;
    DriverPipe(const DriverPipe&) = delete;
    DriverPipe& operator=(const DriverPipe&) = delete;

    // The name SDL opens to write into the pipe.
    const std::string& DevicePath() const { return devicePath; }

    // Waits for the driver's next write; End once every writer has closed the pipe.
    std::ptrdiff_t Read(unsigned char* out, std::size_t bytes) override;
    // Closes the player's write end: the reads end once SDL has closed its own.
    void Close() override;

private:
    int readFd = -1;
    int writeFd = -1; // the owner's thread's: -1 once closed
    std::string devicePath;
};

} // namespace Kelbry::Play
