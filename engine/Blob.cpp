// The engine's byte blob: a fixed-size heap array, reference counted.
#include <memory>

#include "IBlob.h"
#include "RefCounted.h"

namespace Kelbry::Proc {
namespace {

class HeapBlob final : public RefCounted<IBlob> {
public:
    explicit HeapBlob(unsigned long size) : bytes(new unsigned char[size]), size(size) {}

    unsigned char* GetData() override { return bytes.get(); }
    std::uint64_t GetSize() const override { return size; }

private:
    std::unique_ptr<unsigned char[]> bytes;
    unsigned long size;
};

} // namespace

boost::intrusive_ptr<IBlob> BlobFF::Create(unsigned long size) {
    return boost::intrusive_ptr<IBlob>(new HeapBlob(size));
}

} // namespace Kelbry::Proc
