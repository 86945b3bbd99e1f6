#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace mpeg {

// A growable byte buffer whose growth leaves the new room unwritten: the demuxer's
// buffers are filled by a read or a copy straight after they grow, and zeroing them first (as
// std::vector does) would cost a pass over every byte of the stream. Its storage starts on a
// cache line: the kernel copies a read into a buffer at an address that is not a multiple
// of 64 at a fraction of its speed (a large heap block starts 16 bytes into its page).
class ByteBuffer {
public:
    static constexpr size_t kAlignment = 64;

    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer& other) { *this = other; }
    ByteBuffer& operator=(const ByteBuffer& other) {
        if (this != &other) {
            resize(other.size_);
            if (size_ > 0) std::memcpy(data_.get(), other.data_.get(), size_);
        }
        return *this;
    }
    ByteBuffer(ByteBuffer&&) noexcept = default;
    ByteBuffer& operator=(ByteBuffer&&) noexcept = default;

    uint8_t* data() { return data_.get(); }
    const uint8_t* data() const { return data_.get(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    uint8_t* begin() { return data_.get(); }
    uint8_t* end() { return data_.get() + size_; }
    const uint8_t* begin() const { return data_.get(); }
    const uint8_t* end() const { return data_.get() + size_; }
    uint8_t& operator[](size_t i) { return data_[i]; }
    uint8_t operator[](size_t i) const { return data_[i]; }

    void clear() { size_ = 0; }
    // New bytes are unspecified until written.
    void resize(size_t size) {
        if (size > capacity_) {
            const size_t capacity = std::max(size, capacity_ * 2);
            Storage grown(
                static_cast<uint8_t*>(::operator new[](capacity, std::align_val_t(kAlignment))));
            if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
            data_ = std::move(grown);
            capacity_ = capacity;
        }
        size_ = size;
    }
    // Drops the bytes in [first, last), moving the rest down.
    void erase(uint8_t* first, uint8_t* last) {
        std::memmove(first, last, static_cast<size_t>(end() - last));
        size_ -= static_cast<size_t>(last - first);
    }

private:
    struct AlignedDelete {
        void operator()(uint8_t* p) const noexcept {
            ::operator delete[](p, std::align_val_t(kAlignment));
        }
    };
    using Storage = std::unique_ptr<uint8_t[], AlignedDelete>;
    Storage data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

}  // namespace mpeg
