#include "mpeg/MpegSyntax.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(TAVELKIN_AVX2_SEARCH)
#include <immintrin.h>
#endif

namespace mpeg {

namespace {

// Where in [from, size) the first start code lies whose first two bytes are a zero pair
// flagged in `pairs` (bit k: data[base + k] and data[base + k + 1] are zero). Returns
// `size` when none of the pairs is followed by a one, or when the first that is has its
// code byte past the end; npos to go on searching after these pairs.
constexpr size_t kGoOn = ~size_t{0};

inline size_t firstOfPairs(const uint8_t* data, size_t size, size_t base, uint64_t pairs) {
    while (pairs != 0) {
        const size_t at = base + static_cast<size_t>(__builtin_ctzll(pairs));
        if (at + 2 < size && data[at + 2] == 1) return at + 3 < size ? at : size;
        pairs &= pairs - 1;
    }
    return kGoOn;
}

// The scalar search, for the last bytes: a one two places on rules out three places.
size_t findStartCodeScalar(const uint8_t* data, size_t size, size_t i) {
    while (i + 3 < size) {
        const uint8_t third = data[i + 2];
        if (third > 1) {
            i += 3;
        } else if (third == 0) {
            ++i;
        } else if (data[i] == 0 && data[i + 1] == 0) {
            return i;
        } else {
            i += 3;
        }
    }
    return size;
}

// The vector searches look for zero pairs only: a byte OR-ed with the next one is zero
// exactly there. Coded video holds such pairs almost only in start codes, so whole blocks
// pass with one comparison, and the rare pair is checked for the one after it.
#if defined(TAVELKIN_AVX2_SEARCH)
// The start code among the zero pairs of the 64 places from i on (the loads reach one
// byte past them), or kGoOn.
__attribute__((target("avx2"))) inline size_t searchBlockAvx2(const uint8_t* data, size_t size,
                                                              size_t i) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 1));
    const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 32));
    const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 33));
    const __m256i p0 = _mm256_or_si256(a0, b0);
    const __m256i p1 = _mm256_or_si256(a1, b1);
    if (_mm256_testz_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(p0, p1), zero), _mm256_set1_epi8(-1)))
        return kGoOn;
    const uint64_t pairs =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(p0, zero))) |
        static_cast<uint64_t>(
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(p1, zero))))
            << 32;
    return firstOfPairs(data, size, i, pairs);
}

__attribute__((target("avx2"))) size_t findStartCodeAvx2(const uint8_t* data, size_t size) {
    if (size < 65) return findStartCodeBaseline(data, size);
    size_t i = 0;
    for (; i + 65 <= size; i += 64) {
        const size_t hit = searchBlockAvx2(data, size, i);
        if (hit != kGoOn) return hit;
    }
    // The last places: one more block, ending at the end. The places it covers again hold
    // no start code, or the search would have ended there.
    if (i + 3 < size) {
        const size_t hit = searchBlockAvx2(data, size, size - 65);
        if (hit != kGoOn) return hit;
    }
    return size;
}

bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

}  // namespace

size_t findStartCode(const uint8_t* data, size_t size) {
#if defined(TAVELKIN_AVX2_SEARCH)
    if (size >= 4 && haveAvx2()) return findStartCodeAvx2(data, size);
#endif
    return findStartCodeBaseline(data, size);
}

size_t findStartCodeBaseline(const uint8_t* data, size_t size) {
    if (size < 4) return size;
#if defined(__SSE2__)
    if (size >= 17) {
        // 16 places a block, the last block ending at the end (as in the AVX2 search).
        const __m128i zero = _mm_setzero_si128();
        auto block = [&](size_t i) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
            const unsigned pairs =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(a, b), zero)));
            return pairs == 0 ? kGoOn : firstOfPairs(data, size, i, pairs);
        };
        size_t i = 0;
        for (; i + 17 <= size; i += 16) {
            const size_t hit = block(i);
            if (hit != kGoOn) return hit;
        }
        const size_t hit = i + 3 < size ? block(size - 17) : kGoOn;
        return hit != kGoOn ? hit : size;
    }
#endif
    return findStartCodeScalar(data, size, 0);
}

namespace {

// Reads big-endian bit fields from a header's bytes; reading past the end gives zeros.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    int read(int bits) {
        unsigned value = 0;
        for (int i = 0; i < bits; ++i, ++bit_) {
            const size_t byte = bit_ / 8;
            const unsigned b = byte < size_ ? data_[byte] >> (7 - bit_ % 8) & 1 : 0;
            value = value << 1 | b;
        }
        return static_cast<int>(value);
    }
    bool flag() { return read(1) != 0; }
    void skip(int bits) { bit_ += static_cast<size_t>(bits); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t bit_ = 0;
};

}  // namespace

bool readSequenceHeader(const uint8_t* header, size_t size, SequenceHeader& out) {
    BitReader bits(header, size);
    out.width = bits.read(12);
    out.height = bits.read(12);
    out.aspectRatioCode = bits.read(4);
    out.frameRateCode = bits.read(4);
    // Then the bit rate, the buffer size and the matrix flags: 8 bytes in all.
    return size >= 8;
}

bool readSequenceExtension(const uint8_t* header, size_t size, SequenceExtension& out) {
    BitReader bits(header, size);
    bits.skip(4 + 8);  // extension id, profile and level
    out.progressiveSequence = bits.flag();
    out.chromaFormat = bits.read(2);
    out.widthExtension = bits.read(2);
    out.heightExtension = bits.read(2);
    bits.skip(12 + 1 + 8 + 1);  // bit rate extension, marker, buffer size extension, low delay
    out.frameRateExtensionN = bits.read(2);
    out.frameRateExtensionD = bits.read(5);
    return size >= 6;
}

bool readSequenceDisplayExtension(const uint8_t* header, size_t size,
                                  SequenceDisplayExtension& out) {
    BitReader bits(header, size);
    bits.skip(4);  // extension id
    out.videoFormat = bits.read(3);
    const bool colour = bits.flag();
    out.colourPrimaries = out.transferCharacteristics = out.matrixCoefficients = -1;
    if (colour && size >= 4) {
        out.colourPrimaries = bits.read(8);
        out.transferCharacteristics = bits.read(8);
        out.matrixCoefficients = bits.read(8);
    }
    // The display size follows: 4 bytes more with a colour description, 1 without.
    return size >= (colour ? 8u : 5u);
}

bool readGopHeader(const uint8_t* header, size_t size, GopHeader& out) {
    BitReader bits(header, size);
    bits.skip(25);  // time code
    out.closed = bits.flag();
    out.brokenLink = bits.flag();
    return size >= 4;
}

bool readPictureCodingExtension(const uint8_t* header, size_t size, PictureCodingExtension& out) {
    BitReader bits(header, size);
    bits.skip(4 + 16 + 2);  // extension id, f codes, intra DC precision
    out.structure = bits.read(2);
    out.topFieldFirst = bits.flag();
    bits.skip(5);  // frame pred/frame DCT, concealment, q scale type, intra VLC, scan
    out.repeatFirstField = bits.flag();
    bits.skip(1);  // chroma 420 type
    out.progressiveFrame = bits.flag();
    return size >= 5;
}

bool frameRate(int code, int extensionN, int extensionD, int64_t& numerator, int64_t& denominator) {
    static const int kRates[][2] = {{24000, 1001}, {24, 1}, {25, 1},       {30000, 1001},
                                    {30, 1},       {50, 1}, {60000, 1001}, {60, 1}};
    if (code < 1 || code > 8) return false;
    numerator = int64_t{kRates[code - 1][0]} * (extensionN + 1);
    denominator = int64_t{kRates[code - 1][1]} * (extensionD + 1);
    return true;
}

bool FramePairing::next(const PictureCodingExtension* extension, FrameDisplay& display) {
    if (!extension) {
        secondFieldExpected_ = false;
        display = FrameDisplay{true, true, false};
        return true;
    }
    if (extension->structure == kTopField || extension->structure == kBottomField) {
        if (secondFieldExpected_) {
            secondFieldExpected_ = false;
            return false;
        }
        secondFieldExpected_ = true;
        display = FrameDisplay{false, extension->structure == kTopField, false};
        return true;
    }
    secondFieldExpected_ = false;
    display = FrameDisplay{extension->progressiveFrame, extension->topFieldFirst,
                           extension->repeatFirstField};
    return true;
}

int pictureCodingType(const uint8_t* header, size_t size) {
    return size >= 2 ? (header[1] >> 3) & 7 : 0;
}

int temporalReference(const uint8_t* header, size_t size) {
    return size >= 2 ? header[0] << 2 | header[1] >> 6 : 0;
}

int extensionId(const uint8_t* header, size_t size) {
    return size >= 1 ? header[0] >> 4 : 0;
}

}  // namespace mpeg
