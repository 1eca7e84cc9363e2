// The Impulse Tracker 2.14 compressed sample forms. The data is a row of
// blocks, each a 16-bit byte count and a bit stream (least significant bit
// first) that holds up to 0x8000 8-bit or 0x4000 16-bit values. Each value
// is a delta of the given width; special values change the width. The 2.15
// form integrates twice: the stream holds deltas of deltas.
#include <cstring>

#include "song/song.h"

namespace {

struct BitReader {
    const uint8_t* data;
    uint32_t size;  // bytes
    uint32_t bit;   // position in bits

    bool read(uint8_t width, uint32_t& value) {
        if (uint64_t(bit) + width > uint64_t(size) * 8) return false;
        value = 0;
        for (uint8_t k = 0; k < width; ++k, ++bit) {
            if (data[bit >> 3] & (1u << (bit & 7))) value |= 1u << k;
        }
        return true;
    }
};

// One block of count values. fullWidth is 9 for 8-bit data and 17 for
// 16-bit; the width-change code of the smallest widths is 3 or 4 bits.
bool decodeBlock(BitReader& bits, uint32_t count, bool sixteenBit, bool it215, int16_t* out) {
    const uint8_t fullWidth = sixteenBit ? 17 : 9;
    const uint8_t codeBits = sixteenBit ? 4 : 3;
    const uint8_t valueBits = sixteenBit ? 16 : 8;
    uint8_t width = fullWidth;
    // Wrap-around sums: only the value's own low bits matter.
    uint32_t first = 0;
    uint32_t second = 0;
    uint32_t made = 0;
    while (made < count) {
        uint32_t v = 0;
        if (!bits.read(width, v)) return false;
        if (width < 7) {
            if (v == 1u << (width - 1)) {
                uint32_t code = 0;
                if (!bits.read(codeBits, code)) return false;
                const uint8_t next = uint8_t(code + 1);
                width = next < width ? next : uint8_t(next + 1);
                continue;
            }
        } else if (width < fullWidth) {
            const uint32_t border = ((sixteenBit ? 0xFFFFu : 0xFFu) >> (fullWidth - width)) - (sixteenBit ? 8u : 4u);
            if (v > border && v <= border + (sixteenBit ? 16u : 8u)) {
                const uint8_t next = uint8_t(v - border);
                width = next < width ? next : uint8_t(next + 1);
                continue;
            }
        } else if (width == fullWidth) {
            if (v & (1u << valueBits)) {
                width = uint8_t((v + 1) & 0xFF);
                if (width == 0 || width > fullWidth) return false;
                continue;
            }
        } else {
            return false;
        }
        // A value narrower than the sample's width is signed at its own width.
        int32_t delta = int32_t(v);
        if (width < valueBits) {
            const uint32_t shift = 32u - width;
            delta = int32_t(v << shift) >> shift;
        }
        first += uint32_t(delta);
        second += first;
        const uint32_t value = it215 ? second : first;
        out[made++] = sixteenBit ? int16_t(uint16_t(value)) : int16_t(int8_t(uint8_t(value)));
    }
    return true;
}

}  // namespace

bool decompressItSample(const uint8_t* data, uint32_t size, uint32_t frames, bool sixteenBit, bool it215,
                        int16_t* out, uint32_t* consumed) {
    const uint32_t blockValues = sixteenBit ? 0x4000 : 0x8000;
    uint32_t at = 0;
    uint32_t made = 0;
    while (made < frames) {
        if (size - at < 2) return false;
        const uint32_t length = uint32_t(data[at] | (data[at + 1] << 8));
        at += 2;
        if (length > size - at) return false;
        BitReader bits{data + at, length, 0};
        const uint32_t count = frames - made < blockValues ? frames - made : blockValues;
        if (!decodeBlock(bits, count, sixteenBit, it215, out + made)) return false;
        made += count;
        at += length;
    }
    if (consumed != nullptr) *consumed = at;
    return true;
}
