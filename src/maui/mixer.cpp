// The mixer: every voice read at its position with interpolation, summed in
// floating point and written as 16-bit stereo with saturation. Audio is made
// up to a master clock, so it depends on the clock and the bytes alone.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "maui/impl.h"

namespace maui {

namespace {

constexpr size_t ChunkFrames = 1024;
// Headroom: one voice at full loudness in the centre stays well inside the
// 16-bit range, and several together seldom reach saturation.
constexpr float OutputScale = 0.5f * 32767.0f;
constexpr float FractionScale = 1.0f / 4294967296.0f;

inline float fraction(uint64_t position) { return float(uint32_t(position)) * FractionScale; }

inline float linear(float b, float c, float f) { return b + (c - b) * f; }

// Catmull-Rom through the four frames around the position.
inline float cubic(float a, float b, float c, float d, float f) {
    return b + 0.5f * f * (c - a + f * (2.0f * a - 5.0f * b + 4.0f * c - d + f * (3.0f * (b - c) + d - a)));
}

// The frame a voice reads at index j, where j may lie past a loop's end
// (or, coming back along a ping-pong loop, before its start): the loop
// decides which frame of the data is meant.
float frameAt(const Voice& v, int64_t j) {
    if (v.loop) {
        int64_t start = v.loopStartFrame;
        int64_t end = std::max(v.loopEndFrame, start + 1);
        if (j >= end) {
            if (v.pingPong) {
                j = 2 * end - 1 - j;
                if (j < start) j = start;
            } else {
                j = start + (j - start) % (end - start);
            }
        } else if (v.pingPong && v.backward && j < start) {
            j = 2 * start - 1 - j;
            if (j >= end) j = end - 1;
        }
    }
    if (j < 0 || j >= int64_t(v.wave->count)) return 0.0f;
    return v.wave->at(j);
}

template <Interpolation Mode>
float slowValue(const Voice& v) {
    int64_t i = int64_t(v.position >> 32);
    if (Mode == Interpolation::Nearest) return frameAt(v, i);
    float f = fraction(v.position);
    if (Mode == Interpolation::Cubic)
        return cubic(frameAt(v, i - 1), frameAt(v, i), frameAt(v, i + 1), frameAt(v, i + 2), f);
    return linear(frameAt(v, i), frameAt(v, i + 1), f);
}

// Moves the voice one output frame on; false when it has ended.
bool advance(Voice& v) {
    if (v.backward) {
        if (v.position >= v.loopStart + v.step) {
            v.position -= v.step;
        } else {
            uint64_t length = v.loopEnd - v.loopStart;
            foldPingPong(v, length + (v.loopEnd - 1 - v.position) + v.step);
        }
        return true;
    }
    v.position += v.step;
    if (v.loop) {
        if (v.position >= v.loopEnd) {
            const uint64_t length = v.loopEnd - v.loopStart;
            if (v.pingPong)
                foldPingPong(v, v.position - v.loopStart);
            else if (v.position - v.loopEnd < length)
                v.position -= length;  // the usual wrap, less than one loop past its end
            else
                v.position = v.loopStart + (v.position - v.loopStart) % length;
        }
        return true;
    }
    return v.position < v.stop;
}

// Output frames from here on that can read their neighbours straight from
// the data and need no wrap, fold or end between them. The move after the
// last of them may need one. Frames whose neighbours lie outside the data
// are left to frameAt, which reads them as silence. Counts beyond cap
// give cap, which spares the division when the stretch is long.
uint64_t plainFrames(const Voice& v, bool cubic, uint64_t cap) {
    const int64_t before = cubic ? 1 : 0;
    const int64_t after = cubic ? 2 : 1;
    const int64_t count = int64_t(v.wave->count);
    if (v.backward) {
        int64_t lowFrame = v.loopStartFrame + before;
        int64_t highFrame = std::min(v.loopEndFrame, count) - after;  // i + after must stay inside
        if (lowFrame < before) lowFrame = before;
        int64_t i = int64_t(v.position >> 32);
        if (i >= highFrame || i < lowFrame) return 0;
        uint64_t low = std::max(uint64_t(lowFrame) << 32, v.loopStart + v.step);
        if (v.position < low) return 0;
        if (v.position - low >= (cap - 1) * v.step) return cap;
        return (v.position - low) / v.step + 1;
    }
    uint64_t boundary;
    int64_t readable;
    if (v.loop) {
        boundary = v.loopEnd;
        readable = std::min(v.loopEndFrame, count);
    } else {
        boundary = v.stop;
        readable = count;
    }
    if (int64_t(v.position >> 32) < before) return 0;
    int64_t safeFrame = readable - after;  // i < safeFrame keeps i + after inside
    if (safeFrame <= 0) return 0;
    uint64_t safe = std::min(boundary, uint64_t(safeFrame) << 32);
    if (v.position >= safe) return 0;
    if (safe - v.position > (cap - 1) * v.step) return cap;
    return (safe - v.position + v.step - 1) / v.step;
}

// How the frames of a stretch are stored: the card's signed 8-bit or
// 16-bit (low byte first) sample data, or floats (the copy of a short loop).
// Each frame reads as the same float whichever way it is fetched.
struct EightBit {
    using Unit = uint8_t;
    static float at(const uint8_t* d, int64_t i) { return float(int8_t(d[i])) / 128.0f; }
};
struct SixteenBit {
    using Unit = uint8_t;
    static float at(const uint8_t* d, int64_t i) {
        return float(int16_t(uint16_t(d[2 * i] | (d[2 * i + 1] << 8)))) / 32768.0f;
    }
};
struct Floats {
    using Unit = float;
    static float at(const float* d, int64_t i) { return d[i]; }
};

// Frames a wide fetch may read past the last one it needs: the buffers it
// reads from hold that many more.
constexpr size_t ReadAhead = 7;
// The same for the mix buffers and ramp gains: floats past the last frame
// that a wide path may load and store back unchanged.
constexpr size_t MixSlack = 7;

template <typename Frames, Interpolation Mode, bool Ramp>
void mixPlain(Voice& v, float* left, float* right, size_t n) {
    const uint8_t* d = v.wave->bytes;
    uint64_t pos = v.position;
    const uint64_t step = v.step;
    float gl = v.gainLeft, gr = v.gainRight;
    const float dl = v.deltaLeft, dr = v.deltaRight;
    const bool back = v.backward;
    for (size_t k = 0; k < n; ++k) {
        const int64_t i = int64_t(pos >> 32);
        float f = fraction(pos);
        float s = Mode == Interpolation::Cubic
                      ? cubic(Frames::at(d, i - 1), Frames::at(d, i), Frames::at(d, i + 1), Frames::at(d, i + 2), f)
                  : Mode == Interpolation::Linear ? linear(Frames::at(d, i), Frames::at(d, i + 1), f)
                                                  : Frames::at(d, i);
        left[k] += s * gl;
        right[k] += s * gr;
        if (Ramp) {
            gl += dl;
            gr += dr;
        }
        pos = back ? pos - step : pos + step;
    }
    v.gainLeft = gl;
    v.gainRight = gr;
    v.position = pos;
}

#if defined(__SSE2__)
// The frames at four positions and their next neighbours, as two vectors.
inline void fetchPairs(const float* d, uint64_t pos, uint64_t step, __m128& here, __m128& next) {
    auto pair = [d](uint64_t at) { return reinterpret_cast<const __m64*>(d + (at >> 32)); };
    const __m128 first = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), pair(pos)), pair(pos + step));
    const __m128 second = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), pair(pos + 2 * step)), pair(pos + 3 * step));
    here = _mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0));
    next = _mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1));
}

// Integer frames: each pair is one load, its two frames sign-extended in
// 32-bit lanes, unscaled (see addStretch). A pair of 8-bit frames goes into
// the upper half of its lane, so that the later frame needs one shift.
template <typename Frames>
inline void fetchPairs(const uint8_t* d, uint64_t pos, uint64_t step, __m128& here, __m128& next) {
    if constexpr (std::is_same_v<Frames, EightBit>) {
        auto pair = [d](uint64_t at) {
            uint16_t two;
            std::memcpy(&two, d + (at >> 32), sizeof two);
            return int(two);
        };
        __m128i pairs = _mm_insert_epi16(_mm_setzero_si128(), pair(pos), 1);
        pairs = _mm_insert_epi16(pairs, pair(pos + step), 3);
        pairs = _mm_insert_epi16(pairs, pair(pos + 2 * step), 5);
        pairs = _mm_insert_epi16(pairs, pair(pos + 3 * step), 7);
        here = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(pairs, 8), 24));
        next = _mm_cvtepi32_ps(_mm_srai_epi32(pairs, 24));
    } else {
        auto pair = [d](uint64_t at) {
            uint32_t two;
            std::memcpy(&two, d + 2 * (at >> 32), sizeof two);
            return int32_t(two);
        };
        const __m128i pairs = _mm_setr_epi32(pair(pos), pair(pos + step), pair(pos + 2 * step), pair(pos + 3 * step));
        here = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16));
        next = _mm_cvtepi32_ps(_mm_srai_epi32(pairs, 16));
    }
}

// The power of two that turns an integer frame into its float value.
template <typename Frames>
constexpr float frameScale() {
    if constexpr (std::is_same_v<Frames, EightBit>) return 1.0f / 128.0f;
    if constexpr (std::is_same_v<Frames, SixteenBit>) return 1.0f / 32768.0f;
    return 1.0f;
}

// Scaling by a power of two is exact while no value comes near the smallest
// normal float, so every rounding of the interpolation falls alike on the
// integer frames and on their float values, and the scale can go into the
// gains instead.
inline bool scalable(float gain) { return gain == 0.0f || std::fabs(gain) >= 0x1p-90f; }

// At up to one frame a step either way, eight output frames read at most
// nine consecutive frames: two loads from the lowest of them and a permute
// fetch every lane's frame and its neighbour. The lanes' positions are kept
// whole, on 64 bits (lanes 0, 1, 4, 5 in one vector and 2, 3, 6, 7 in the
// other, so that one shuffle of their halves gives the frames and another
// the fractions in lane order).
inline bool nearStep(uint64_t step) {
    constexpr uint64_t OneFrame = uint64_t(1) << 32;
    return step <= OneFrame || uint64_t(0) - step <= OneFrame;
}

// The fractions of eight positions from pos on by step, on 32 bits.
__attribute__((target("avx2"), always_inline)) inline __m256i fractionsAvx2(uint64_t pos, uint64_t step) {
    return _mm256_add_epi32(_mm256_set1_epi32(int32_t(uint32_t(pos))),
                            _mm256_mullo_epi32(_mm256_set1_epi32(int32_t(uint32_t(step))),
                                               _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
}

// The interpolated value of eight frames, as addStretch computes it on four.
__attribute__((target("avx2"), always_inline)) inline __m256 interpolateAvx2(__m256 here, __m256 next,
                                                                             __m256i fractions) {
    const __m256i lower = _mm256_set1_epi32(0xFFFF);
    const __m256 exact =
        _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(fractions, 16)), _mm256_set1_ps(65536.0f)),
                      _mm256_cvtepi32_ps(_mm256_and_si256(fractions, lower)));
    const __m256 fraction = _mm256_mul_ps(exact, _mm256_set1_ps(FractionScale));
    return _mm256_add_ps(here, _mm256_mul_ps(_mm256_sub_ps(next, here), fraction));
}

// The arithmetic of addStretch on eight lanes, for float frames at a near
// step; gives the frames done and moves position on. With Ramp, frame k
// takes the gains rampLeft[k] and rampRight[k] instead. Forward, the last
// few frames go as eight lanes too: the lanes past n read frames within
// ReadAhead and gains and mix within MixSlack, and store back what they
// read. Backward they would read below the lowest frame: the caller does
// them.
template <bool Ramp>
__attribute__((target("avx2"))) size_t addNearAvx2(const float* d, uint64_t& position, uint64_t step, size_t n,
                                                   float gl, float gr, const float* rampLeft, const float* rampRight,
                                                   float* left, float* right) {
    uint64_t pos = position;
    const bool backward = int64_t(step) < 0;
    const uint64_t toLowest = backward ? 7 * step : 0;  // backward, the last lane reads the lowest frame
    const __m256 gainLeft = _mm256_set1_ps(gl), gainRight = _mm256_set1_ps(gr);
    const __m256i eightSteps = _mm256_set1_epi64x(int64_t(8 * step));
    __m256i even = _mm256_setr_epi64x(int64_t(pos), int64_t(pos + step), int64_t(pos + 4 * step),
                                      int64_t(pos + 5 * step));
    __m256i odd = _mm256_setr_epi64x(int64_t(pos + 2 * step), int64_t(pos + 3 * step), int64_t(pos + 6 * step),
                                     int64_t(pos + 7 * step));
    const size_t end = backward ? n - n % 8 : n;
    const __m256i laneNumbers = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    size_t k = 0;
    for (; k < end; k += 8) {
        const uint64_t lowestFrame = (pos + toLowest) >> 32;
        const __m256i frames = _mm256_castps_si256(
            _mm256_shuffle_ps(_mm256_castsi256_ps(even), _mm256_castsi256_ps(odd), _MM_SHUFFLE(3, 1, 3, 1)));
        const __m256i fractions = _mm256_castps_si256(
            _mm256_shuffle_ps(_mm256_castsi256_ps(even), _mm256_castsi256_ps(odd), _MM_SHUFFLE(2, 0, 2, 0)));
        const __m256i lanes = _mm256_sub_epi32(frames, _mm256_set1_epi32(int32_t(lowestFrame)));
        const float* lowest = d + lowestFrame;
        const __m256 here = _mm256_permutevar8x32_ps(_mm256_loadu_ps(lowest), lanes);
        const __m256 next = _mm256_permutevar8x32_ps(_mm256_loadu_ps(lowest + 1), lanes);
        const __m256 value = interpolateAvx2(here, next, fractions);
        const __m256 l = Ramp ? _mm256_loadu_ps(rampLeft + k) : gainLeft;
        const __m256 r = Ramp ? _mm256_loadu_ps(rampRight + k) : gainRight;
        const __m256 mixedLeft = _mm256_loadu_ps(left + k), mixedRight = _mm256_loadu_ps(right + k);
        __m256 sumLeft = _mm256_add_ps(mixedLeft, _mm256_mul_ps(value, l));
        __m256 sumRight = _mm256_add_ps(mixedRight, _mm256_mul_ps(value, r));
        if (k + 8 <= n) {
            even = _mm256_add_epi64(even, eightSteps);
            odd = _mm256_add_epi64(odd, eightSteps);
            pos += 8 * step;
        } else {
            const __m256 real = _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(int32_t(n - k)), laneNumbers));
            sumLeft = _mm256_blendv_ps(mixedLeft, sumLeft, real);
            sumRight = _mm256_blendv_ps(mixedRight, sumRight, real);
            pos += (n - k) * step;
        }
        _mm256_storeu_ps(left + k, sumLeft);
        _mm256_storeu_ps(right + k, sumRight);
    }
    position = pos;
    return std::min(k, n);
}
#endif

#if defined(__SSE2__)
// fetchPairs for eight positions: two sets of four, each as fetchPairs
// sorts them, the later four in the upper half.
template <typename Frames>
__attribute__((target("avx2"), always_inline)) inline void fetchPairsAvx2(const typename Frames::Unit* d, uint64_t pos,
                                                                          uint64_t step, __m256& here, __m256& next) {
    if constexpr (std::is_same_v<Frames, Floats>) {
        auto pair = [d](uint64_t at) { return reinterpret_cast<const __m64*>(d + (at >> 32)); };
        const __m128 p01 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), pair(pos)), pair(pos + step));
        const __m128 p23 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), pair(pos + 2 * step)), pair(pos + 3 * step));
        const __m128 p45 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), pair(pos + 4 * step)), pair(pos + 5 * step));
        const __m128 p67 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), pair(pos + 6 * step)), pair(pos + 7 * step));
        const __m256 first = _mm256_set_m128(p45, p01), second = _mm256_set_m128(p67, p23);
        here = _mm256_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0));
        next = _mm256_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1));
    } else if constexpr (std::is_same_v<Frames, EightBit>) {
        auto pair = [d](uint64_t at) {
            uint16_t two;
            std::memcpy(&two, d + (at >> 32), sizeof two);
            return int(two);
        };
        __m128i low = _mm_insert_epi16(_mm_setzero_si128(), pair(pos), 1);
        low = _mm_insert_epi16(low, pair(pos + step), 3);
        low = _mm_insert_epi16(low, pair(pos + 2 * step), 5);
        low = _mm_insert_epi16(low, pair(pos + 3 * step), 7);
        __m128i high = _mm_insert_epi16(_mm_setzero_si128(), pair(pos + 4 * step), 1);
        high = _mm_insert_epi16(high, pair(pos + 5 * step), 3);
        high = _mm_insert_epi16(high, pair(pos + 6 * step), 5);
        high = _mm_insert_epi16(high, pair(pos + 7 * step), 7);
        const __m256i pairs = _mm256_set_m128i(high, low);
        here = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(pairs, 8), 24));
        next = _mm256_cvtepi32_ps(_mm256_srai_epi32(pairs, 24));
    } else {
        auto pair = [d](uint64_t at) {
            uint32_t two;
            std::memcpy(&two, d + 2 * (at >> 32), sizeof two);
            return int32_t(two);
        };
        const __m256i pairs = _mm256_setr_epi32(pair(pos), pair(pos + step), pair(pos + 2 * step),
                                                pair(pos + 3 * step), pair(pos + 4 * step), pair(pos + 5 * step),
                                                pair(pos + 6 * step), pair(pos + 7 * step));
        here = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(pairs, 16), 16));
        next = _mm256_cvtepi32_ps(_mm256_srai_epi32(pairs, 16));
    }
}

// The arithmetic of addStretch on eight lanes with the neighbours fetched
// as pairs, for any step; the gains carry the frames' scale as there. Gives
// the frames done (a multiple of eight) and moves position on.
template <typename Frames>
__attribute__((target("avx2"))) size_t addPairsAvx2(const typename Frames::Unit* d, uint64_t& position, uint64_t step,
                                                    size_t n, float gl, float gr, float* left, float* right) {
    constexpr float scale = frameScale<Frames>();
    const __m256 gainLeft = _mm256_set1_ps(gl * scale), gainRight = _mm256_set1_ps(gr * scale);
    const __m256i eightSteps = _mm256_set1_epi32(int32_t(8 * uint32_t(step)));
    __m256i fractions = fractionsAvx2(position, step);
    uint64_t pos = position;
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        __m256 here, next;
        fetchPairsAvx2<Frames>(d, pos, step, here, next);
        const __m256 value = interpolateAvx2(here, next, fractions);
        _mm256_storeu_ps(left + k, _mm256_add_ps(_mm256_loadu_ps(left + k), _mm256_mul_ps(value, gainLeft)));
        _mm256_storeu_ps(right + k, _mm256_add_ps(_mm256_loadu_ps(right + k), _mm256_mul_ps(value, gainRight)));
        fractions = _mm256_add_epi32(fractions, eightSteps);
        pos += 8 * step;
    }
    position = pos;
    return k;
}
#endif

// The arithmetic of mixPlain for n frames read straight from d, from
// position pos on by step (a backward step wrapped round), with steady
// gains. Gives the position after. Where the processor has SSE2, four
// frames go at a time: their two neighbours are fetched as pairs and
// sorted into vectors, the fractions follow the step on 32 bits, and every
// operation is the scalar one, in the same order, on four lanes.
template <typename Frames>
uint64_t addStretch(const typename Frames::Unit* d, uint64_t pos, uint64_t step, size_t n, float gl, float gr,
                    float* left, float* right, MixLevel level) {
    size_t k = 0;
#if defined(__SSE2__)
    if constexpr (std::is_same_v<Frames, Floats>)
        if (level == MixLevel::Avx2 && nearStep(step)) {
            k = addNearAvx2<false>(d, pos, step, n, gl, gr, nullptr, nullptr, left, right);
            if (k == n) return pos;
        }
    constexpr float scale = frameScale<Frames>();
    const size_t vectorFrames =
        level != MixLevel::Scalar && (scale == 1.0f || (scalable(gl) && scalable(gr))) ? n : 0;
    if (level == MixLevel::Avx2 && k == 0 && vectorFrames == n)
        k = addPairsAvx2<Frames>(d, pos, step, n, gl, gr, left, right);
    const __m128 gainLeft = _mm_set1_ps(gl * scale), gainRight = _mm_set1_ps(gr * scale);
    const __m128 fractionScale = _mm_set1_ps(FractionScale), upper = _mm_set1_ps(65536.0f);
    const __m128i lower = _mm_set1_epi32(0xFFFF);
    const uint32_t stepFraction = uint32_t(step);
    const __m128i fourSteps = _mm_set1_epi32(int32_t(4 * stepFraction));
    __m128i fractions = _mm_setr_epi32(int32_t(uint32_t(pos)), int32_t(uint32_t(pos) + stepFraction),
                                       int32_t(uint32_t(pos) + 2 * stepFraction),
                                       int32_t(uint32_t(pos) + 3 * stepFraction));
    for (; k + 4 <= vectorFrames; k += 4) {
        __m128 here, next;
        if constexpr (std::is_same_v<Frames, Floats>)
            fetchPairs(d, pos, step, here, next);
        else
            fetchPairs<Frames>(d, pos, step, here, next);
        // The unsigned fraction converted exactly: its two halves, then one rounding.
        const __m128 whole = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(fractions, 16)), upper),
                                        _mm_cvtepi32_ps(_mm_and_si128(fractions, lower)));
        const __m128 f = _mm_mul_ps(whole, fractionScale);
        const __m128 s = _mm_add_ps(here, _mm_mul_ps(_mm_sub_ps(next, here), f));
        _mm_storeu_ps(left + k, _mm_add_ps(_mm_loadu_ps(left + k), _mm_mul_ps(s, gainLeft)));
        _mm_storeu_ps(right + k, _mm_add_ps(_mm_loadu_ps(right + k), _mm_mul_ps(s, gainRight)));
        fractions = _mm_add_epi32(fractions, fourSteps);
        pos += 4 * step;
    }
#endif
    for (; k < n; ++k) {
        const int64_t i = int64_t(pos >> 32);
        const float s = linear(Frames::at(d, i), Frames::at(d, i + 1), fraction(pos));
        left[k] += s * gl;
        right[k] += s * gr;
        pos += step;
    }
    return pos;
}

#if defined(__SSE2__)
// toFloats on eight lanes; gives the frames done (all of them, or none when
// there are fewer than eight).
template <typename Frames>
__attribute__((target("avx2"))) size_t toFloatsAvx2(const uint8_t* d, int64_t first, size_t count, float* out) {
    if (count < 8) return 0;
    const __m256 scale = _mm256_set1_ps(frameScale<Frames>());
    for (size_t j = 0; j < count; j += 8) {
        const size_t from = std::min(j, count - 8);  // the last eight end with the last frame
        const uint8_t* at = d + (std::is_same_v<Frames, EightBit> ? 1 : 2) * (first + int64_t(from));
        const __m256i frames =
            std::is_same_v<Frames, EightBit>
                ? _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)))
                : _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
        _mm256_storeu_ps(out + from, _mm256_mul_ps(_mm256_cvtepi32_ps(frames), scale));
    }
    return count;
}
#endif

// Frames first to first + count - 1 of the data as floats, each the value
// Frames::at gives.
template <typename Frames>
void toFloats(const uint8_t* d, int64_t first, size_t count, float* out, MixLevel level) {
    size_t j = 0;
#if defined(__SSE2__)
    if (level == MixLevel::Avx2) j = toFloatsAvx2<Frames>(d, first, count, out);
    const size_t vectorCount = level == MixLevel::Scalar ? 0 : count;
    const __m128 scale = _mm_set1_ps(frameScale<Frames>());
    const __m128i zero = _mm_setzero_si128();
    // Each frame goes to the top of a 32-bit lane and back down with its sign.
    auto store = [&](__m128i top, float* at) {
        _mm_storeu_ps(at, _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(top, std::is_same_v<Frames, EightBit> ? 24 : 16)), scale));
    };
    if constexpr (std::is_same_v<Frames, EightBit>) {
        for (; j + 16 <= vectorCount; j += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + first + int64_t(j)));
            const __m128i low = _mm_unpacklo_epi8(zero, bytes), high = _mm_unpackhi_epi8(zero, bytes);
            store(_mm_unpacklo_epi16(zero, low), out + j);
            store(_mm_unpackhi_epi16(zero, low), out + j + 4);
            store(_mm_unpacklo_epi16(zero, high), out + j + 8);
            store(_mm_unpackhi_epi16(zero, high), out + j + 12);
        }
    } else {
        for (; j + 8 <= vectorCount; j += 8) {
            const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 2 * (first + int64_t(j))));
            store(_mm_unpacklo_epi16(zero, words), out + j);
            store(_mm_unpackhi_epi16(zero, words), out + j + 4);
        }
    }
#endif
    for (; j < count; ++j) out[j] = Frames::at(d, first + int64_t(j));
}

// Pieces of up to this many output frames at up to one frame a step are
// read from their frames turned into floats.
constexpr size_t Piece = 512;
using PieceFrames = float[Piece + 2 + ReadAhead];

// The frames count output frames from pos read at up to one frame a step,
// as floats; gives the position of the first of them, which has no
// fraction, so that the fractions stay as they are.
template <typename Frames, bool Backward>
uint64_t pieceToFloats(const Voice& v, uint64_t pos, size_t count, PieceFrames& frames, MixLevel level) {
    // The lowest and highest position read; with a step of one frame at
    // most, count frames span count + 1 frames of the data.
    const uint64_t travel = uint64_t(count - 1) * v.step;
    const uint64_t low = Backward ? pos - travel : pos;
    const uint64_t high = Backward ? pos : pos + travel;
    const int64_t first = int64_t(low >> 32);
    const size_t span = size_t((high >> 32) - (low >> 32)) + 2;
    toFloats<Frames>(v.wave->bytes, first, span, frames, level);
    std::fill_n(frames + span, ReadAhead, 0.0f);
    return uint64_t(first) << 32;
}

// The common stretch: linear, steady gains. At up to one frame a step the
// frames are read far more often than there are of them: they are turned
// into floats once, a piece at a time, and read from there.
template <typename Frames, bool Backward>
void mixLinearSteady(Voice& v, float* left, float* right, size_t n, MixLevel level) {
    const uint64_t step = Backward ? uint64_t(0) - v.step : v.step;
    if (v.gainLeft == 0.0f && v.gainRight == 0.0f) {
        // A silent voice adds only zeros, which change no output sample:
        // it just moves on.
        v.position += n * step;
        return;
    }
    constexpr uint64_t OneFrame = uint64_t(1) << 32;
    if (v.step > OneFrame) {
        v.position =
            addStretch<Frames>(v.wave->bytes, v.position, step, n, v.gainLeft, v.gainRight, left, right, level);
        return;
    }
    PieceFrames frames;
    uint64_t pos = v.position;
    for (size_t k = 0; k < n;) {
        const size_t count = std::min(n - k, Piece);
        const uint64_t base = pieceToFloats<Frames, Backward>(v, pos, count, frames, level);
        pos = addStretch<Floats>(frames, pos - base, step, count, v.gainLeft, v.gainRight, left + k, right + k,
                                 level) +
              base;
        k += count;
    }
    v.position = pos;
}

#if defined(__SSE2__)
// mixPlain's linear ramp at up to one frame a step, with AVX2: each
// frame's gains are summed first, one frame after another as mixPlain sums
// them, then the frames go eight at a time.
template <typename Frames, bool Backward>
void mixLinearRampAvx2(Voice& v, float* left, float* right, size_t n) {
    const uint64_t step = Backward ? uint64_t(0) - v.step : v.step;
    PieceFrames frames;
    float rampLeft[Piece + MixSlack], rampRight[Piece + MixSlack];
    uint64_t pos = v.position;
    float gl = v.gainLeft, gr = v.gainRight;
    for (size_t k = 0; k < n;) {
        const size_t count = std::min(n - k, Piece);
        for (size_t j = 0; j < count; ++j) {
            rampLeft[j] = gl;
            rampRight[j] = gr;
            gl += v.deltaLeft;
            gr += v.deltaRight;
        }
        std::fill_n(rampLeft + count, MixSlack, 0.0f);
        std::fill_n(rampRight + count, MixSlack, 0.0f);
        const uint64_t base = pieceToFloats<Frames, Backward>(v, pos, count, frames, MixLevel::Avx2);
        uint64_t at = pos - base;
        size_t j = addNearAvx2<true>(frames, at, step, count, 0.0f, 0.0f, rampLeft, rampRight, left + k, right + k);
        for (; j < count; ++j) {
            const int64_t i = int64_t(at >> 32);
            const float s = linear(frames[i], frames[i + 1], fraction(at));
            left[k + j] += s * rampLeft[j];
            right[k + j] += s * rampRight[j];
            at += step;
        }
        pos = at + base;
        k += count;
    }
    v.gainLeft = gl;
    v.gainRight = gr;
    v.position = pos;
}
#endif

// Frames of a gain ramp on a plain stretch.
template <typename Frames, Interpolation Mode>
void mixRamp(Voice& v, float* left, float* right, size_t n, MixLevel level) {
#if defined(__SSE2__)
    constexpr uint64_t OneFrame = uint64_t(1) << 32;
    if (Mode == Interpolation::Linear && level == MixLevel::Avx2 && v.step <= OneFrame) {
        v.backward ? mixLinearRampAvx2<Frames, true>(v, left, right, n)
                   : mixLinearRampAvx2<Frames, false>(v, left, right, n);
        return;
    }
#endif
    mixPlain<Frames, Mode, true>(v, left, right, n);
}

// Loops this short (in frames) wrap every few output frames. One that starts
// and ends on whole frames is read from a copy of it, repeated to at least
// LoopCopyFrames, so that it wraps seldom and the frames between two wraps
// are read as plain ones.
constexpr int64_t ShortLoopFrames = 512;
constexpr uint64_t LoopCopyFrames = 256;

// True for a forward loop of whole frames, short, inside the data, with the
// voice inside the loop.
bool inShortLoop(const Voice& v) {
    constexpr uint64_t Fraction = 0xFFFFFFFF;
    return v.loop && !v.pingPong && (v.loopStart & Fraction) == 0 && (v.loopEnd & Fraction) == 0 &&
           v.loopEndFrame - v.loopStartFrame <= ShortLoopFrames && v.loopStartFrame >= 0 &&
           v.loopEndFrame <= int64_t(v.wave->count) && v.position >= v.loopStart;
}

// Linear, steady gains, for as long as asked. As the loop's bounds have no
// fraction, advance's wrap is the position taken modulo the loop's length;
// and the neighbour frameAt finds for the loop's last frame is its first,
// which the copy's repetition (and its one frame more) puts right after it.
template <typename Frames>
void mixShortLoop(Voice& v, float* left, float* right, size_t n, MixLevel level) {
    const uint64_t length = uint64_t(v.loopEndFrame - v.loopStartFrame);
    const uint64_t loopLength = length << 32;
    const uint64_t step = v.step;
    uint64_t at = v.position - v.loopStart;  // position inside the loop
    if (v.gainLeft == 0.0f && v.gainRight == 0.0f) {
        // Silent: it only moves on.
        v.position = v.loopStart + (at + n * step) % loopLength;
        return;
    }
    const uint64_t span = std::max<uint64_t>(1, LoopCopyFrames / length) * length;
    const uint64_t spanEnd = span << 32;
    const Wave& wave = *v.wave;
    if (wave.loopCopyLength != length || wave.loopCopyStart != v.loopStartFrame) {
        std::vector<float>& c = wave.loopCopy;
        c.assign(size_t(span) + 1 + ReadAhead, 0.0f);  // span frames and one more
        for (uint64_t j = 0; j < length; ++j) c[j] = Frames::at(wave.bytes, v.loopStartFrame + int64_t(j));
        for (uint64_t filled = length; filled < span; filled *= 2)
            std::memcpy(c.data() + filled, c.data(), size_t(std::min(filled, span - filled)) * sizeof(float));
        c[span] = c[0];
        wave.loopCopyStart = v.loopStartFrame;
        wave.loopCopyLength = length;
    }
    const float* copy = wave.loopCopy.data();
    for (size_t k = 0; k < n;) {
        const uint64_t beforeWrap = (spanEnd - at + step - 1) / step;
        const size_t count = size_t(std::min<uint64_t>(beforeWrap, n - k));
        at = addStretch<Floats>(copy, at, step, count, v.gainLeft, v.gainRight, left + k, right + k, level);
        if (at >= spanEnd) at %= loopLength;
        k += count;
    }
    v.position = v.loopStart + at % loopLength;
}

// Frames of steady gain on a plain stretch.
template <typename Frames, Interpolation Mode>
void mixSteady(Voice& v, float* left, float* right, size_t n, MixLevel level) {
    if (Mode != Interpolation::Linear)
        mixPlain<Frames, Mode, false>(v, left, right, n);
    else if (v.backward)
        mixLinearSteady<Frames, true>(v, left, right, n, level);
    else
        mixLinearSteady<Frames, false>(v, left, right, n, level);
}

template <typename Frames, Interpolation Mode>
void mixVoice(Voice& v, float* left, float* right, size_t count, MixLevel level) {
    size_t k = 0;
    while (k < count && v.active) {
        size_t limit = count - k;
        bool ramp = v.rampFrames > 0;
        if (ramp) limit = std::min<size_t>(limit, v.rampFrames);
        if (Mode == Interpolation::Linear && !ramp && inShortLoop(v)) {
            mixShortLoop<Frames>(v, left + k, right + k, limit, level);
            k += limit;
            continue;
        }
        // Voices step at most 2^16 frames, so limit times the step fits.
        const uint64_t plain = plainFrames(v, Mode == Interpolation::Cubic, limit + 1);
        if (!ramp && plain > limit) {
            // The rest of the block is plain, and so is the move after it.
            mixSteady<Frames, Mode>(v, left + k, right + k, limit, level);
            k += limit;
            continue;
        }
        const size_t n = size_t(std::min<uint64_t>(plain, limit));
        if (n > 0) {
            // The last of the plain frames may step onto a wrap or the end:
            // leave it to the slow path so the move is checked.
            if (ramp)
                mixRamp<Frames, Mode>(v, left + k, right + k, n - 1, level);
            else
                mixSteady<Frames, Mode>(v, left + k, right + k, n - 1, level);
            k += n - 1;
            if (ramp) v.rampFrames -= uint32_t(n - 1);
        }
        // A silent voice adds nothing (see mixLinearSteady).
        if (v.gainLeft != 0.0f || v.gainRight != 0.0f) {
            const float s = slowValue<Mode>(v);
            left[k] += s * v.gainLeft;
            right[k] += s * v.gainRight;
        }
        ++k;
        if (v.rampFrames > 0) {
            v.gainLeft += v.deltaLeft;
            v.gainRight += v.deltaRight;
            if (--v.rampFrames == 0) {
                v.gainLeft = v.targetLeft;
                v.gainRight = v.targetRight;
                if (v.released) v.active = false;
            }
        }
        if (!advance(v)) v.active = false;
    }
    if (!v.active) v.wave.reset();
}

// Rounds to the nearest integer, ties to even, as nearbyint does in the
// default rounding mode, for |x| up to 2^22: adding 1.5 * 2^23 leaves no
// fraction bits, so the addition itself rounds.
constexpr float RoundingShift = 12582912.0f;
inline float roundNearest(float x) { return (x + RoundingShift) - RoundingShift; }

inline int16_t toSample(float x) {
    int32_t k = int32_t(roundNearest(x));
    k = k < -32768 ? -32768 : k;
    k = k > 32767 ? 32767 : k;
    return int16_t(k);
}

// The magnitude's bits of a float; as a signed number they order like the
// magnitudes, and above every number's come those of not a number.
constexpr int32_t MagnitudeMask = 0x7FFFFFFF;
constexpr int32_t LimitBits = 0x4A800000;  // 2^22
inline bool beyondLimit(float x) { return (std::bit_cast<int32_t>(x) & MagnitudeMask) > LimitBits; }

#if defined(__SSE2__)
// The first frames of toOutput, eight at a time; gives the frames done and
// whether one of them lies beyond 2^22.
__attribute__((target("avx2"))) size_t toOutputAvx2(const float* left, const float* right, int16_t* out, size_t n,
                                                    bool& beyond) {
    const __m256 scale = _mm256_set1_ps(OutputScale), shift = _mm256_set1_ps(RoundingShift);
    const __m256i magnitude = _mm256_set1_epi32(MagnitudeMask), limit = _mm256_set1_epi32(LimitBits);
    __m256i over = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 l = _mm256_mul_ps(_mm256_loadu_ps(left + i), scale);
        const __m256 r = _mm256_mul_ps(_mm256_loadu_ps(right + i), scale);
        over = _mm256_or_si256(over, _mm256_cmpgt_epi32(_mm256_and_si256(_mm256_castps_si256(l), magnitude), limit));
        over = _mm256_or_si256(over, _mm256_cmpgt_epi32(_mm256_and_si256(_mm256_castps_si256(r), magnitude), limit));
        const __m256i li = _mm256_cvttps_epi32(_mm256_sub_ps(_mm256_add_ps(l, shift), shift));
        const __m256i ri = _mm256_cvttps_epi32(_mm256_sub_ps(_mm256_add_ps(r, shift), shift));
        // Unpacking and packing work within each half, which keeps the frames in order.
        const __m256i pairs = _mm256_packs_epi32(_mm256_unpacklo_epi32(li, ri), _mm256_unpackhi_epi32(li, ri));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i), pairs);
    }
    beyond = !_mm256_testz_si256(over, over);
    return i;
}
#endif

// The mix as interleaved 16-bit samples, rounded to nearest (ties to even)
// and saturated. Even every voice slot at full level stays far inside 2^22,
// where the rounding above is exact and the saturation is the integer's;
// with SSE2 four frames go at a time, the pack to 16 bits saturating. A
// block with a sample beyond 2^22 (or not a number) is done again the
// general way.
void toOutput(const float* left, const float* right, int16_t* out, size_t n, MixLevel level) {
    size_t i = 0;
    bool beyond = false;
#if defined(__SSE2__)
    if (level == MixLevel::Avx2) i = toOutputAvx2(left, right, out, n, beyond);
    const size_t vectorFrames = level == MixLevel::Scalar ? 0 : n;
    const __m128 scale = _mm_set1_ps(OutputScale), shift = _mm_set1_ps(RoundingShift);
    const __m128i magnitude = _mm_set1_epi32(MagnitudeMask), limit = _mm_set1_epi32(LimitBits);
    __m128i over = _mm_setzero_si128();
    for (; i + 4 <= vectorFrames; i += 4) {
        const __m128 l = _mm_mul_ps(_mm_loadu_ps(left + i), scale);
        const __m128 r = _mm_mul_ps(_mm_loadu_ps(right + i), scale);
        over = _mm_or_si128(over, _mm_cmpgt_epi32(_mm_and_si128(_mm_castps_si128(l), magnitude), limit));
        over = _mm_or_si128(over, _mm_cmpgt_epi32(_mm_and_si128(_mm_castps_si128(r), magnitude), limit));
        const __m128i li = _mm_cvttps_epi32(_mm_sub_ps(_mm_add_ps(l, shift), shift));
        const __m128i ri = _mm_cvttps_epi32(_mm_sub_ps(_mm_add_ps(r, shift), shift));
        const __m128i pairs = _mm_packs_epi32(_mm_unpacklo_epi32(li, ri), _mm_unpackhi_epi32(li, ri));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), pairs);
    }
    beyond = beyond || _mm_movemask_epi8(over) != 0;
#endif
    for (; i < n && !beyond; ++i) {
        const float l = left[i] * OutputScale;
        const float r = right[i] * OutputScale;
        beyond = beyondLimit(l) || beyondLimit(r);
        if (beyond) break;
        out[2 * i] = toSample(l);
        out[2 * i + 1] = toSample(r);
    }
    if (!beyond) return;
    for (i = 0; i < n; ++i) {
        out[2 * i] = int16_t(std::clamp(std::nearbyint(left[i] * OutputScale), -32768.0f, 32767.0f));
        out[2 * i + 1] = int16_t(std::clamp(std::nearbyint(right[i] * OutputScale), -32768.0f, 32767.0f));
    }
}

// The output stage for a mix that is not to go out as it is: the width
// (mid and side, the side scaled) and the gain, then a count of the samples
// that the conversion to 16 bits will saturate.
uint64_t shapeOutput(float* left, float* right, size_t n, float separation, float gain) {
    if (separation != 1.0f) {
        for (size_t i = 0; i < n; ++i) {
            const float mid = (left[i] + right[i]) * 0.5f;
            const float side = (left[i] - right[i]) * 0.5f * separation;
            left[i] = mid + side;
            right[i] = mid - side;
        }
    }
    if (gain != 1.0f) {
        for (size_t i = 0; i < n; ++i) {
            left[i] *= gain;
            right[i] *= gain;
        }
    }
    uint64_t clipped = 0;
    auto saturates = [](float x) {
        const float sample = std::nearbyint(x * OutputScale);
        return !(sample >= -32768.0f && sample <= 32767.0f);
    };
    for (size_t i = 0; i < n; ++i) clipped += uint64_t(saturates(left[i])) + uint64_t(saturates(right[i]));
    return clipped;
}

}  // namespace

MixLevel widestMixLevel() {
#if defined(__SSE2__)
    static const MixLevel widest = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? MixLevel::Avx2 : MixLevel::Sse2;
    }();
    return widest;
#else
    return MixLevel::Scalar;
#endif
}

uint64_t framesAt(uint64_t clock) {
    // The product fits 64 bits for the first 11 years of a run.
    if (clock < (uint64_t(1) << 48)) return clock * OutputRate / pc::ClockRate;
    return uint64_t((unsigned __int128)clock * OutputRate / pc::ClockRate);
}

void Card::Impl::renderTo(uint64_t clock) {
    uint64_t target = framesAt(clock);
    while (framesRendered < target) {
        size_t n = size_t(std::min<uint64_t>(target - framesRendered, ChunkFrames));
        renderFrames(n);
        framesRendered += n;
    }
}

void Card::Impl::renderFrames(size_t count) {
    // The buffers keep the size of a whole chunk: a render (one for each
    // MIDI message, often a few hundred frames) clears only what it mixes.
    if (output.empty()) {
        mixLeft.resize(ChunkFrames + MixSlack);
        mixRight.resize(ChunkFrames + MixSlack);
        output.resize(2 * ChunkFrames);
    }
    std::fill_n(mixLeft.data(), count + MixSlack, 0.0f);
    std::fill_n(mixRight.data(), count + MixSlack, 0.0f);
    for (Voice& v : voices)
        if (v.active) renderVoice(v, mixLeft.data(), mixRight.data(), count);
    if (shaping) clipped += shapeOutput(mixLeft.data(), mixRight.data(), count, separation, outputGain);
    toOutput(mixLeft.data(), mixRight.data(), output.data(), count, mixLevel);
    if (sink) sink(output.data(), count);
}

void Card::Impl::renderVoice(Voice& v, float* left, float* right, size_t count) {
    const bool eight = v.wave->eightBit;
    const MixLevel level = mixLevel;
    switch (settings.interpolation) {
        case Interpolation::Nearest:
            eight ? mixVoice<EightBit, Interpolation::Nearest>(v, left, right, count, level)
                  : mixVoice<SixteenBit, Interpolation::Nearest>(v, left, right, count, level);
            return;
        case Interpolation::Linear:
            eight ? mixVoice<EightBit, Interpolation::Linear>(v, left, right, count, level)
                  : mixVoice<SixteenBit, Interpolation::Linear>(v, left, right, count, level);
            return;
        case Interpolation::Cubic:
            eight ? mixVoice<EightBit, Interpolation::Cubic>(v, left, right, count, level)
                  : mixVoice<SixteenBit, Interpolation::Cubic>(v, left, right, count, level);
            return;
    }
}

uint64_t Card::clippedSamples() const { return impl_->clipped; }

}  // namespace maui
