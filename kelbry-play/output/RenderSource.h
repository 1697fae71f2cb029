// Where a render's audio comes from: the device's output, as the capture's thread reads it.
#pragma once

#include <cstddef>

namespace Kelbry::Play {

class RenderSource {
public:
    // What Read returns once no more output will come.
    static constexpr std::ptrdiff_t End = -1;

    virtual ~RenderSource() = default;

    // On the capture's thread: reads up to `bytes` of the device's output into `out`. Returns the
    // bytes read, which may end inside a frame; 0 when none can be had now (the thread then
    // waits a while, or until it is woken); End once no more will come.
    virtual std::ptrdiff_t Read(unsigned char* out, std::size_t bytes) = 0;
    // On the thread that owns the render, once the device is done: the reads end (End) once
    // what the device wrote has been read.
    virtual void Close() = 0;
};

} // namespace Kelbry::Play
