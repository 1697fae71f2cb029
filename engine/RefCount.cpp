// The free functions through which boost::intrusive_ptr counts references.
#include "../interfaces/IRefCountable.h"

namespace Kelbry {

void intrusive_ptr_add_ref(const IRefCountable* object) {
    object->AddRef();
}

void intrusive_ptr_release(const IRefCountable* object) {
    object->Release();
}

} // namespace Kelbry
