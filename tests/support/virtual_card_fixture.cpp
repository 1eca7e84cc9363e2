/*
 * Drives a virtual sound card through its I/O ports and measures the sound it renders. Host calls
 * send a command and its data byte by byte, each waiting for the ready status, then collect the
 * reply; sample, patch and program definitions are built on them. Sound appears in the shared
 * audio buffer as the card renders, so a test lets time pass with wait() before it measures. The
 * free functions at the end work on copies of that buffer and need no card.
 */
#include "support/virtual_card_fixture.h"

#include <cmath>
#include <numbers>

// Bits above 7 * count are dropped. For example, 300 in two groups gives 0x2C, 0x02.
std::vector<uint8_t> groups(uint32_t value, int count) {
    std::vector<uint8_t> out;
    for (int i = 0; i < count; ++i) out.push_back(uint8_t((value >> (7 * i)) & 0x7F));
    return out;
}

namespace {
void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& more) {
    to.insert(to.end(), more.begin(), more.end());
}
}  // namespace

void VirtualCardTest::SetUp() { restart(maui::Settings{}); }

void VirtualCardTest::TearDown() { card_.reset(); }

void VirtualCardTest::restart(const maui::Settings& settings) {
    // The old card goes before the machine is powered on again, and the new one is built on the
    // fresh machine. Clearing the audio at the same point keeps its index in step with the clock,
    // which nowFrame() relies on.
    card_.reset();
    audio.clear();
    pc::powerOn(pc::Settings{});
    card_ = std::make_unique<maui::Card>(settings);
    card_->setAudioSink([this](const int16_t* frames, size_t count) {
        // The sink's count is in stereo frames, so twice as many values are copied.
        audio.insert(audio.end(), frames, frames + 2 * count);
    });
}

bool VirtualCardTest::waitHost(uint8_t value, uint32_t limit) {
    for (uint32_t i = 0; i < limit; ++i)
        if (hostStatus() == value) return true;
    return false;
}

void VirtualCardTest::hostByte(uint8_t value) {
    // A failed assertion leaves only this function; hostCall would still go on to its next byte.
    ASSERT_TRUE(waitHost(0x20)) << "card not ready for byte " << int(value);
    outPortByte(Base + 2, value);
}

std::vector<uint8_t> VirtualCardTest::hostReply(size_t count) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < count; ++i) {
        // A missing byte is recorded as a failure and ends the reading, so the caller gets a
        // shorter vector. ASSERT_TRUE cannot be used in a function that returns a value.
        if (!waitHost(0x22)) {
            ADD_FAILURE() << "reply byte " << i << " did not come";
            break;
        }
        out.push_back(inPortByte(Base + 2));
    }
    return out;
}

std::vector<uint8_t> VirtualCardTest::hostCall(uint8_t command, const std::vector<uint8_t>& data, size_t replyBytes) {
    hostByte(command);
    for (uint8_t b : data) hostByte(b);
    return hostReply(replyBytes);
}

int VirtualCardTest::mpuCommand(uint8_t command) {
    outPortByte(Base + 1, command);
    // Bit 7 of the status is clear once a byte is waiting. The answer is 0 to 255, so -1 cannot be
    // mistaken for one.
    for (int i = 0; i < 1000; ++i)
        if (!(inPortByte(Base + 1) & 0x80)) return inPortByte(Base);
    return -1;
}

void VirtualCardTest::enterUart() {
    // Reset comes first so that the switch to UART mode starts from a known state; 0xFE is the
    // MPU-401 acknowledge byte.
    ASSERT_EQ(mpuCommand(0xFF), 0xFE);
    ASSERT_EQ(mpuCommand(0x3F), 0xFE);
}

void VirtualCardTest::midi(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) outPortByte(Base, b);
}

// The header is 27 data bytes: 2 for the number, five positions of 4, 3 for the pitch offset and 2
// for the flags. A negative pitch offset keeps its low 21 bits, so -1 goes out as 0x7F, 0x7F,
// 0x7F.
void VirtualCardTest::defineSample(const SampleSpec& s, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> data = groups(s.number, 2);
    append(data, groups(s.frames, 4));
    append(data, groups(s.start, 4));
    append(data, groups(s.loopStart, 4));
    append(data, groups(s.loopEnd, 4));
    append(data, groups(s.end, 4));
    append(data, groups(uint32_t(s.pitchOffset), 3));
    append(data, groups(s.flags, 2));
    ASSERT_EQ(hostCall(0x80, data, 1), std::vector<uint8_t>{0});
    uploadBlocks(bytes);
}

void VirtualCardTest::uploadBlocks(const std::vector<uint8_t>& bytes, bool wordByWord) {
    std::vector<uint16_t> words;
    // Words are low byte first, and an odd last byte gets a zero high byte: 1, 2, 3 becomes
    // 0x0201, 0x0003.
    for (size_t i = 0; i < bytes.size(); i += 2)
        words.push_back(uint16_t(bytes[i] | ((i + 1 < bytes.size() ? bytes[i + 1] : 0) << 8)));
    // Each block has its own 0x81 command and its own closing reply, so 5,000 words go as 2,048,
    // 2,048 and 904.
    for (size_t done = 0; done < words.size(); done += 2048) {
        ASSERT_EQ(hostCall(0x81, {}, 1), std::vector<uint8_t>{0});
        size_t n = std::min<size_t>(2048, words.size() - done);
        if (wordByWord)
            for (size_t i = 0; i + 1 < n; ++i) outPortWord(Base + 4, words[done + i]);
        else if (n > 1)
            outPortWords(Base + 4, words.data() + done, uint16_t(n - 1));
        // The last word goes to a different port, which ends the block, and the reply is read only
        // after it. A block of one word consists of this write alone.
        outPortWord(Base + 6, words[done + n - 1]);
        ASSERT_EQ(hostReply(1), std::vector<uint8_t>{0});
    }
}

void VirtualCardTest::defineSample16(const SampleSpec& spec, const std::vector<int16_t>& frames) {
    std::vector<uint8_t> bytes;
    for (int16_t f : frames) {
        bytes.push_back(uint8_t(uint16_t(f)));
        bytes.push_back(uint8_t(uint16_t(f) >> 8));
    }
    defineSample(spec, bytes);
}

void VirtualCardTest::defineSample8(const SampleSpec& spec, const std::vector<int8_t>& frames) {
    std::vector<uint8_t> bytes(frames.begin(), frames.end());
    defineSample(spec, bytes);
}

void VirtualCardTest::definePatch(uint16_t patch, uint16_t sample, uint8_t bendRange, bool mono, uint8_t level) {
    std::vector<uint8_t> bytes(66, 0);
    bytes[2] = level;
    bytes[4] = uint8_t(sample);
    // The sample number has nine bits: the low eight are in byte 4, and bit 8 moves to bit 4 here,
    // above the bend range. Sample 0x108 with bend range 2 gives 0x08, 0x12.
    bytes[5] = uint8_t((bendRange & 0x0F) | ((sample & 0x100) >> 4));
    bytes[6] = mono ? 1 : 0;
    std::vector<uint8_t> data = groups(patch, 2);
    for (uint8_t b : bytes) append(data, groups(b, 2));
    ASSERT_EQ(hostCall(0x86, data, 1), std::vector<uint8_t>{0});
}

void VirtualCardTest::defineProgram(uint8_t program, uint8_t patch) {
    std::vector<uint8_t> bytes(16, 0);
    bytes[0] = patch;
    bytes[1] = 0x80 | 127;
    std::vector<uint8_t> data = groups(program, 1);
    // Host data carries seven bits a byte, so each table byte takes two groups: 0xFF goes as 0x7F,
    // 0x01.
    for (uint8_t b : bytes) append(data, groups(b, 2));
    ASSERT_EQ(hostCall(0x87, data, 1), std::vector<uint8_t>{0});
}

void VirtualCardTest::instrument(uint8_t channel, uint8_t n, const SampleSpec& spec, const std::vector<int16_t>& frames,
                          bool mono, uint8_t bendRange) {
    // Each step refers to the one before it: the patch names the sample, the program names the
    // patch, and the program change selects the program. The sample keeps spec.number; n numbers
    // only the patch and the program, and must stay below 128 to be a MIDI data byte.
    defineSample16(spec, frames);
    definePatch(n, spec.number, bendRange, mono);
    defineProgram(n, n);
    midi({uint8_t(0xC0 | channel), n});
}

void VirtualCardTest::wait(double seconds) {
    pc::spend(uint64_t(seconds * pc::ClockRate));
    card_->renderUntil(pc::clock());
}

// The product is taken in 128 bits because clock times 44,100 could overflow 64 bits on a long
// run.
size_t VirtualCardTest::nowFrame() const { return size_t(uint64_t((unsigned __int128)pc::clock() * 44100 / pc::ClockRate)); }

std::vector<double> channelOf(const std::vector<int16_t>& audio, int channel, size_t from, size_t to) {
    std::vector<double> out;
    // A range past the end of the audio gives a shorter result, not an error.
    for (size_t f = from; f < to && 2 * f + 1 < audio.size(); ++f) out.push_back(audio[2 * f + size_t(channel)]);
    return out;
}

double rms(const std::vector<double>& signal) {
    double sum = 0;
    for (double x : signal) sum += x * x;
    return signal.empty() ? 0 : std::sqrt(sum / double(signal.size()));
}

double frequency(const std::vector<double>& s) {
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = 1; i < s.size(); ++i) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            // A straight line between the two values finds the crossing: -1 then 3 crosses a
            // quarter of a frame after the first. The divisor cannot be zero, as the first value
            // is negative and the second is not.
            double t = double(i - 1) + s[i - 1] / (s[i - 1] - s[i]);
            if (first < 0) first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    // n crossings enclose n - 1 periods, so fewer than two give no frequency.
    return double(crossings - 1) / (last - first) * 44100.0;
}

std::vector<int16_t> sine16(size_t frames, double period, double amplitude) {
    std::vector<int16_t> out(frames);
    // The loop joins without a step only if frames is a whole number of periods. An amplitude
    // above 1 would leave the 16-bit range.
    for (size_t i = 0; i < frames; ++i)
        out[i] = int16_t(std::lround(amplitude * 32767.0 * std::sin(2 * std::numbers::pi * double(i) / period)));
    return out;
}
