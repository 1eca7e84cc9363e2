// The mixer: every voice read at its position with interpolation, summed in
// floating point and written as 16-bit stereo with saturation. Audio is made
// up to a master clock, so it depends on the clock and the bytes alone.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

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
    return v.wave->data()[j];
}

template <bool Cubic>
float slowValue(const Voice& v) {
    int64_t i = int64_t(v.position >> 32);
    float f = fraction(v.position);
    if (Cubic) return cubic(frameAt(v, i - 1), frameAt(v, i), frameAt(v, i + 1), frameAt(v, i + 2), f);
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
            if (v.pingPong)
                foldPingPong(v, v.position - v.loopStart);
            else
                v.position = v.loopStart + (v.position - v.loopStart) % (v.loopEnd - v.loopStart);
        }
        return true;
    }
    return v.position < v.stop;
}

// Output frames from here on that can read their neighbours straight from
// the data and need no wrap, fold or end between them.
size_t plainFrames(const Voice& v, size_t limit, bool cubic) {
    const int64_t after = cubic ? 2 : 1;
    const int64_t count = int64_t(v.wave->count);
    if (v.backward) {
        int64_t lowFrame = v.loopStartFrame + (cubic ? 1 : 0);
        int64_t highFrame = std::min(v.loopEndFrame, count + 2) - after;  // i + after must stay inside
        if (lowFrame < 0) lowFrame = 0;
        int64_t i = int64_t(v.position >> 32);
        if (i >= highFrame || i < lowFrame) return 0;
        uint64_t low = std::max(uint64_t(lowFrame) << 32, v.loopStart + v.step);
        if (v.position < low) return 0;
        uint64_t n = (v.position - low) / v.step + 1;
        return size_t(std::min<uint64_t>(n, limit));
    }
    uint64_t boundary;
    int64_t readable;
    if (v.loop) {
        boundary = v.loopEnd;
        readable = std::min(v.loopEndFrame, count + 2);
    } else {
        boundary = v.stop;
        readable = count + 2;
    }
    int64_t safeFrame = readable - after;  // i < safeFrame keeps i + after inside
    if (safeFrame <= 0) return 0;
    uint64_t safe = std::min(boundary, uint64_t(safeFrame) << 32);
    if (v.position >= safe) return 0;
    uint64_t n = (safe - v.position + v.step - 1) / v.step;
    return size_t(std::min<uint64_t>(n, limit));
}

template <bool Cubic, bool Ramp>
void mixPlain(Voice& v, float* left, float* right, size_t n) {
    const float* d = v.wave->data();
    uint64_t pos = v.position;
    const uint64_t step = v.step;
    float gl = v.gainLeft, gr = v.gainRight;
    const float dl = v.deltaLeft, dr = v.deltaRight;
    const bool back = v.backward;
    for (size_t k = 0; k < n; ++k) {
        const float* p = d + (pos >> 32);
        float f = fraction(pos);
        float s = Cubic ? cubic(p[-1], p[0], p[1], p[2], f) : linear(p[0], p[1], f);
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

// The common stretch: linear, steady gains. The frames are fetched one by
// one into a block (walking whole frames and the fraction's carry, which
// keeps this part a plain scalar loop), then the same arithmetic as above
// runs over the block on whole vectors.
template <bool Backward>
void mixLinearSteady(Voice& v, float* left, float* right, size_t n) {
    constexpr size_t Block = 256;
    const uint64_t step = v.step;
    const uint32_t stepFrames = uint32_t(step >> 32);
    const uint32_t stepFraction = uint32_t(step);
    const float gl = v.gainLeft, gr = v.gainRight;
    const float* p = v.wave->data() + (v.position >> 32);
    uint32_t fraction = uint32_t(v.position);
    float here[Block], next[Block];
    uint32_t fractions[Block];
    for (size_t done = 0; done < n; done += Block) {
        const size_t m = std::min(Block, n - done);
        for (size_t k = 0; k < m; ++k) {
            here[k] = p[0];
            next[k] = p[1];
            fractions[k] = fraction;
            const uint32_t before = fraction;
            if (Backward) {
                fraction -= stepFraction;
                p -= stepFrames + (fraction > before ? 1 : 0);
            } else {
                fraction += stepFraction;
                p += stepFrames + (fraction < before ? 1 : 0);
            }
        }
        float* l = left + done;
        float* r = right + done;
        for (size_t k = 0; k < m; ++k) {
            const float s = linear(here[k], next[k], float(fractions[k]) * FractionScale);
            l[k] += s * gl;
            r[k] += s * gr;
        }
    }
    v.position = Backward ? v.position - n * step : v.position + n * step;
}

template <bool Cubic>
void mixVoice(Voice& v, float* left, float* right, size_t count) {
    size_t k = 0;
    while (k < count && v.active) {
        size_t limit = count - k;
        bool ramp = v.rampFrames > 0;
        if (ramp) limit = std::min<size_t>(limit, v.rampFrames);
        size_t n = plainFrames(v, limit, Cubic);
        if (n > 0) {
            // The last of the plain frames may step onto a wrap or the end:
            // leave it to the slow path so the move is checked.
            if (ramp)
                mixPlain<Cubic, true>(v, left + k, right + k, n - 1);
            else if (Cubic)
                mixPlain<Cubic, false>(v, left + k, right + k, n - 1);
            else if (v.backward)
                mixLinearSteady<true>(v, left + k, right + k, n - 1);
            else
                mixLinearSteady<false>(v, left + k, right + k, n - 1);
            k += n - 1;
            if (ramp) v.rampFrames -= uint32_t(n - 1);
        }
        float s = slowValue<Cubic>(v);
        left[k] += s * v.gainLeft;
        right[k] += s * v.gainRight;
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
inline float roundNearest(float x) {
    constexpr float Shift = 12582912.0f;
    return (x + Shift) - Shift;
}

// The mix as interleaved 16-bit samples, rounded to nearest (ties to even)
// and saturated. Even every voice slot at full level stays far inside 2^22,
// where the rounding above is exact and the saturation can be done on
// integers, which lets the loop run on whole vectors; a block beyond it (or
// not a number) goes the general way.
inline int16_t toSample(float x) {
    int32_t k = int32_t(roundNearest(x));
    k = k < -32768 ? -32768 : k;
    k = k > 32767 ? 32767 : k;
    return int16_t(k);
}

void toOutput(float* left, float* right, int16_t* out, size_t n) {
    constexpr uint32_t MagnitudeBits = 0x7FFFFFFF;
    constexpr uint32_t LimitBits = 0x4A800000;  // 2^22
    uint32_t beyond = 0;
    for (size_t i = 0; i < n; ++i) {
        const float l = left[i] * OutputScale;
        const float r = right[i] * OutputScale;
        left[i] = l;
        right[i] = r;
        beyond |= uint32_t((std::bit_cast<uint32_t>(l) & MagnitudeBits) > LimitBits);
        beyond |= uint32_t((std::bit_cast<uint32_t>(r) & MagnitudeBits) > LimitBits);
    }
    if (beyond) {
        for (size_t i = 0; i < n; ++i) {
            out[2 * i] = int16_t(std::clamp(std::nearbyint(left[i]), -32768.0f, 32767.0f));
            out[2 * i + 1] = int16_t(std::clamp(std::nearbyint(right[i]), -32768.0f, 32767.0f));
        }
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = toSample(left[i]);
        out[2 * i + 1] = toSample(right[i]);
    }
}

}  // namespace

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
    mixLeft.assign(count, 0.0f);
    mixRight.assign(count, 0.0f);
    for (Voice& v : voices)
        if (v.active) renderVoice(v, mixLeft.data(), mixRight.data(), count);
    output.resize(2 * count);
    toOutput(mixLeft.data(), mixRight.data(), output.data(), count);
    if (sink) sink(output.data(), count);
}

void Card::Impl::renderVoice(Voice& v, float* left, float* right, size_t count) {
    if (settings.betterInterpolation)
        mixVoice<true>(v, left, right, count);
    else
        mixVoice<false>(v, left, right, count);
}

}  // namespace maui
