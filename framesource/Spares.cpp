/*
 * Carries buffers, decoders and converters over from a finished clip to the next one. A keep call
 * moves an object into the store and a take call moves it out again, so a kept object has one
 * owner at a time. Text and line table have one slot each, where a newer one replaces the older;
 * decoders and converters sit in lists, oldest first, searched for a match. One mutex covers these
 * four stores, while the picture pools lock for themselves.
 */
#include "framesource/Spares.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace framesource {

namespace {

size_t bytesOf(const std::string& text) {
    // Capacity, not length: a nearly empty string can still hold megabytes, and the limit is on
    // memory held.
    return text.capacity();
}

size_t bytesOf(const d2v::LineTable& table) {
    return table.lines.capacity() * sizeof(d2v::LineStart) +
           table.firstFlags.capacity() * sizeof(uint32_t) + table.flags.capacity();
}

// Moves `kept` into `slot` under `lock` unless it is beyond `limit`.
template <typename T>
void keepWithin(std::mutex& lock, T& slot, T&& kept, size_t limit) noexcept {
    // An object over the limit is not moved from, and the slot keeps what it had.
    if (bytesOf(kept) > limit) return;
    try {
        std::lock_guard<std::mutex> hold(lock);
        slot = std::move(kept);
    } catch (...) {
        // Not kept: the next open allocates afresh.
    }
}

template <typename T>
T takeOut(std::mutex& lock, T& slot) {
    std::lock_guard<std::mutex> hold(lock);
    T taken = std::move(slot);
    // A moved-from object has unspecified contents, so the slot is reset for the next take to find
    // it empty.
    slot = T();
    return taken;
}

}  // namespace

Spares::Spares(const SpareLimits& limits) : limits_(limits), pictures_(limits.pictureSizes) {}

Spares::~Spares() = default;

std::string Spares::takeText() {
    return takeOut(lock_, text_);
}

d2v::LineTable Spares::takeLines() {
    return takeOut(lock_, lines_);
}

void Spares::keepText(std::string&& text) noexcept {
    keepWithin(lock_, text_, std::move(text), limits_.projectBytes);
}

void Spares::keepLines(d2v::LineTable&& lines) noexcept {
    keepWithin(lock_, lines_, std::move(lines), limits_.projectBytes);
}

CodecContextPtr Spares::takeDecoder(int codecId, bool lowDelay) {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = decoders_.begin(); it != decoders_.end(); ++it) {
        if (it->first == codecId &&
            ((it->second->flags & AV_CODEC_FLAG_LOW_DELAY) != 0) == lowDelay) {
            CodecContextPtr codec = std::move(it->second);
            decoders_.erase(it);
            return codec;
        }
    }
    return nullptr;
}

void Spares::keepDecoder(int codecId, CodecContextPtr codec) noexcept {
    // A limit of 0 must stop here: below, 0 >= 0 would erase from an empty vector.
    if (!codec || limits_.decoders == 0) return;
    // Drops the last clip's decoding state, before the lock so that other threads don't wait for
    // it.
    avcodec_flush_buffers(codec.get());
    std::lock_guard<std::mutex> hold(lock_);
    // The oldest goes when the store is full, so the kinds used last stay.
    try {
        // With a limit of 2 and A, B kept, adding C leaves B, C.
        if (decoders_.size() >= limits_.decoders) decoders_.erase(decoders_.begin());
        decoders_.emplace_back(codecId, std::move(codec));
    } catch (...) {
        // Without room to keep it, the decoder is freed; the next clip makes a new one.
    }
}

std::unique_ptr<FrameConverter> Spares::takeConverter(int pictureWidth, const Window& window,
                                                      bool fullRangeRgb) {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = converters_.begin(); it != converters_.end(); ++it) {
        if ((*it)->converts(pictureWidth, window, fullRangeRgb)) {
            // Moved out before the erase, which destroys the entry.
            std::unique_ptr<FrameConverter> converter = std::move(*it);
            converters_.erase(it);
            return converter;
        }
    }
    return nullptr;
}

void Spares::keepConverter(std::unique_ptr<FrameConverter> converter) noexcept {
    if (!converter || limits_.converters == 0) return;
    std::lock_guard<std::mutex> hold(lock_);
    try {
        if (converters_.size() >= limits_.converters) converters_.erase(converters_.begin());
        converters_.push_back(std::move(converter));
    } catch (...) {
        // Freed instead; the next clip makes a new one.
    }
}

}  // namespace framesource
