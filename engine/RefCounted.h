// Included by hosts: IRefCountable implemented once, for objects that need nothing more of their
// count.
#pragma once

#include "RefCountImpl.h"

namespace Kelbry {

// Derive from RefCounted<Interface> instead of Interface: the object counts its references in an
// embedded RefCountImpl and destroys itself through its virtual destructor when Release() takes
// the count to 0. Counts start at 0; whoever hands the object out adds the first reference.
template <class Interface> class RefCounted : public Interface {
public:
    int AddRef() const override { return refCount.AddRefImpl(); }
    int GetRefCount() const override { return refCount.GetRefCountImpl(); }
    int Release() const override {
        const int count = refCount.ReleaseImpl();
        if (count == 0) {
            delete this;
        }
        return count;
    }

private:
    RefCountImpl refCount;
};

} // namespace Kelbry
