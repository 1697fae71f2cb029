// Included by hosts: the reference-counted base of every object that crosses an interface.
#pragma once

#include "../engine/EngineApi.h"

namespace Kelbry {

// Counts are shared by every interface an object implements: interfaces derive from this class
// virtually. The object destroys itself when Release() brings the count to 0.
class KELBRY_ENGINE_API IRefCountable {
public:
    virtual ~IRefCountable() = default;
    virtual int AddRef() const = 0;
    virtual int GetRefCount() const = 0;
    // Returns the count after the release; 0 means the object is gone. Never throws.
    virtual int Release() const = 0;
};

// Used by boost::intrusive_ptr; defined by the engine library.
KELBRY_ENGINE_API void intrusive_ptr_add_ref(const IRefCountable* object);
KELBRY_ENGINE_API void intrusive_ptr_release(const IRefCountable* object);

} // namespace Kelbry
