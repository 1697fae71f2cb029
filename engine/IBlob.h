// Included by plug-ins of the engine (not installed): byte blobs and their factory.
#pragma once

#include <cstdint>

#include <boost/intrusive_ptr.hpp>

#include "../interfaces/IRefCountable.h"
#include "EngineApi.h"

namespace Kelbry {

// A writable run of bytes, reference counted.
class KELBRY_ENGINE_API IBlob : public virtual IRefCountable {
public:
    virtual unsigned char* GetData() = 0;
    virtual std::uint64_t GetSize() const = 0;
};

namespace Proc {
class KELBRY_ENGINE_API BlobFF {
public:
    // A new blob of `size` bytes, contents unspecified. Never null; allocation failure throws
    // std::bad_alloc.
    static boost::intrusive_ptr<IBlob> Create(unsigned long size);
};
} // namespace Proc

} // namespace Kelbry
