// The engine's byte blob: a fixed-size heap array, reference counted.
#include <memory>

#include "IBlob.h"
#include "RefCountImpl.h"

namespace Kelbry::Proc {
namespace {

class HeapBlob final : public IBlob {
public:
    explicit HeapBlob(unsigned long size) : bytes(new unsigned char[size]), size(size) {}

    int AddRef() const override { return refCount.AddRefImpl(); }
    int GetRefCount() const override { return refCount.GetRefCountImpl(); }
    int Release() const override {
        const int count = refCount.ReleaseImpl();
        if (count == 0) {
            delete this;
        }
        return count;
    }

    unsigned char* GetData() override { return bytes.get(); }
    std::uint64_t GetSize() const override { return size; }

private:
    RefCountImpl refCount;
    std::unique_ptr<unsigned char[]> bytes;
    unsigned long size;
};

} // namespace

boost::intrusive_ptr<IBlob> BlobFF::Create(unsigned long size) {
    return boost::intrusive_ptr<IBlob>(new HeapBlob(size));
}

} // namespace Kelbry::Proc
