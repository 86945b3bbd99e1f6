#include "decoder/MpegSyntax.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mpeg {

size_t findStartCode(const uint8_t* data, size_t size) {
    if (size < 4) return size;
    size_t i = 0;
#if defined(__SSE2__)
    // Compares 16 places at once: a zero there, a zero after it and a one after that.
    // Start codes are a few per kilobyte, so most blocks are passed over whole.
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    for (; i + 18 <= size; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 2));
        const __m128i hits =
            _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(a, zero), _mm_cmpeq_epi8(b, zero)),
                          _mm_cmpeq_epi8(c, one));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        if (mask == 0) continue;
        size_t hit = i;
        while (!(mask & 1)) {
            mask >>= 1;
            ++hit;
        }
        return hit + 3 < size ? hit : size;
    }
#endif
    // Without vectors, and for the last bytes: a one two places on rules out three places.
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

int pictureCodingType(const uint8_t* header, size_t size) {
    return size >= 2 ? (header[1] >> 3) & 7 : 0;
}

int temporalReference(const uint8_t* header, size_t size) {
    return size >= 2 ? header[0] << 2 | header[1] >> 6 : 0;
}

int extensionId(const uint8_t* header, size_t size) {
    return size >= 1 ? header[0] >> 4 : 0;
}

int pictureStructure(const uint8_t* header, size_t size) {
    return size >= 3 ? header[2] & 3 : 0;
}

}  // namespace mpeg
