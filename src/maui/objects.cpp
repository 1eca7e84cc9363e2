// The card's objects and what each host command does with them: samples and
// their data, aliases, patches, programs, memory, volume and channels.
#include <algorithm>

#include "maui/impl.h"

namespace maui {

namespace {

// Values arrive as 7-bit groups, least significant first.
uint32_t value(const std::vector<uint8_t>& data, size_t at, size_t groups) {
    // Each group adds seven bits above the one before, and bit 7 of each byte is ignored: bytes
    // 0x05, 0x02 give 5 + 2 * 128 = 261. The data must hold at least at + groups bytes.
    uint32_t v = 0;
    for (size_t i = 0; i < groups; ++i) v |= uint32_t(data[at + i] & 0x7F) << (7 * i);
    return v;
}

int32_t signed21(const std::vector<uint8_t>& data, size_t at) {
    uint32_t v = value(data, at, 3);
    // Bit 20 is the sign, so three groups of 0x7F, 0x1FFFFF, come out as -1.
    return (v & 0x100000) ? int32_t(v) - 0x200000 : int32_t(v);
}

constexpr uint32_t Max28 = (1u << 28) - 1;

}  // namespace

// Returns 0 on success or an error code. The reply starts as a bare acknowledge, and only the
// commands that report something replace it.
uint8_t Card::Impl::execute(uint8_t cmd, const std::vector<uint8_t>& d, std::vector<uint8_t>& out) {
    out = {Acknowledge};
    switch (cmd) {
    case 0x80: return writeSampleHeader(d);
    case 0x81:
        // A block needs a sample to fill, which a header selects and dropSample can take away
        // again.
        if (fillSample < 0) return ErrorNoSample;
        blockOpen = true;
        blockWords.clear();
        return 0;
    case 0x83: return writeSampleAlias(d);
    case 0x84: return eraseSample(uint16_t(value(d, 0, 2)));
    case 0x85: {
        uint32_t free = view.freeMemory();
        // The reply has room for four 7-bit groups. Without the cap, exactly 1 << 28 free bytes
        // would be reported as 0.
        if (free > Max28) free = Max28;
        out = {uint8_t(free & 0x7F), uint8_t((free >> 7) & 0x7F), uint8_t((free >> 14) & 0x7F),
               uint8_t((free >> 21) & 0x7F)};
        return 0;
    }
    case 0x86: return writePatch(d);
    case 0x87: return writeProgram(d);
    case 0x89: {
        uint32_t v = value(d, 0, d.size());
        if (v > 127) return ErrorOutOfRange;
        view.masterVolume = uint8_t(v);
        updateAllGains();
        return 0;
    }
    case 0x92: out = {view.masterVolume}; return 0;
    case 0x9B:  // ChannelPrepare: the card keeps the channel as it is
        return d[0] < MidiChannels ? 0 : ErrorOutOfRange;
    case 0x9F: out = {FirmwareVersionBytes[0], FirmwareVersionBytes[1]}; return 0;
    case 0xA2:  // SpecialChannelPrepare: the channel plays programs instead of drums
        if (d[0] >= MidiChannels) return ErrorOutOfRange;
        releaseChannel(d[0]);
        view.channels[d[0]].drums = false;
        return 0;
    case 0xA6: return 0;  // CardPrepare
    case 0xB3: {          // SpecialChannelRelease: the channel is the drum channel again
        uint32_t ch = value(d, 0, 2);
        // Checked at full width before narrowing, as 256 cut to eight bits would pass for channel
        // 0.
        if (ch >= MidiChannels) return ErrorOutOfRange;
        releaseChannel(uint8_t(ch));
        view.channels[ch].drums = true;
        return 0;
    }
    case 0xB6:
        out.clear();
        // Two bytes per channel, in channel order: 1, 1 for a drum channel, otherwise the
        // program's low seven bits and then the rest.
        for (const ChannelView& c : view.channels) {
            if (c.drums) {
                out.push_back(1);
                out.push_back(1);
            } else {
                out.push_back(c.program & 0x7F);
                out.push_back(uint8_t(c.program >> 7));
            }
        }
        return 0;
    case 0xCF: out = {HardwareVersionBytes[0], HardwareVersionBytes[1]}; return 0;
    default: return ErrorUnknownCommand;
    }
}

// Forgets a sample and gives back its memory; voices already sounding keep
// the data they play.
void Card::Impl::dropSample(uint16_t number) {
    SampleView& s = view.samples[number];
    // Has to come before the slot is cleared, while the data size is still known. An alias owns no
    // data, so it gives nothing back.
    if (s.defined && !s.alias) view.usedBytes -= uint32_t(s.data.size());
    // Moving the bytes keeps their address, which the voices read.
    if (waves[number] && waves[number].use_count() > 1) waves[number]->kept = std::move(s.data);
    s = SampleView{};
    waves[number].reset();
    // Later block words must not land in a slot that has lost its sample.
    if (fillSample == int(number)) fillSample = -1;
}

uint8_t Card::Impl::writeSampleHeader(const std::vector<uint8_t>& d) {
    uint32_t number = value(d, 0, 2);
    if (number >= SampleSlots) return ErrorOutOfRange;
    uint32_t frames = value(d, 2, 4);
    uint16_t flags = uint16_t(value(d, 25, 2));
    uint64_t bytes = uint64_t(frames) * ((flags & FlagEightBit) ? 1 : 2);
    const SampleView& old = view.samples[number];
    // The slot's present data counts as free, because dropSample gives it back below. With 1000
    // bytes of memory, 900 used and 300 of them held here, a new sample of 400 just fits. Testing
    // before dropping leaves the old sample intact when the new one is refused.
    uint64_t held = (old.defined && !old.alias) ? old.data.size() : 0;
    if (uint64_t(view.usedBytes) - held + bytes > view.memoryBytes) return ErrorNoMemory;
    dropSample(uint16_t(number));

    SampleView& s = view.samples[number];
    s.defined = true;
    s.frames = frames;
    s.start = value(d, 6, 4);
    s.loopStart = value(d, 10, 4);
    s.loopEnd = value(d, 14, 4);
    s.end = value(d, 18, 4);
    s.pitchOffset = signed21(d, 22);
    s.flags = flags;
    s.data.assign(size_t(bytes), 0);
    view.usedBytes += uint32_t(bytes);

    auto wave = std::make_shared<Wave>();
    // The wave points into the sample's own vector, so that vector must not be resized while the
    // wave is in use.
    wave->bytes = s.data.data();
    wave->count = frames;
    wave->eightBit = s.eightBit();
    waves[number] = wave;
    fillSample = int(number);
    fillByte = 0;
    return 0;
}

uint8_t Card::Impl::writeSampleAlias(const std::vector<uint8_t>& d) {
    uint32_t number = value(d, 0, 2);
    uint32_t source = value(d, 2, 2);
    if (number >= SampleSlots || source >= SampleSlots || number == source) return ErrorOutOfRange;
    // The slot gets its own positions, pitch and flags but no wave; noteOn follows the source to
    // the data. The source need not be defined yet, since that is tested at note-on.
    dropSample(uint16_t(number));
    SampleView& s = view.samples[number];
    s.defined = true;
    s.alias = true;
    s.source = uint16_t(source);
    s.start = value(d, 4, 4);
    s.loopStart = value(d, 8, 4);
    s.loopEnd = value(d, 12, 4);
    s.end = value(d, 16, 4);
    s.pitchOffset = signed21(d, 20);
    s.flags = uint16_t(value(d, 23, 2));
    return 0;
}

uint8_t Card::Impl::eraseSample(uint16_t number) {
    if (number >= SampleSlots) return ErrorOutOfRange;
    // Released first, so voices playing the sample directly or through an alias fade out, reading
    // the bytes that dropSample keeps for them.
    releaseSample(number);
    dropSample(number);
    return 0;
}

uint8_t Card::Impl::writePatch(const std::vector<uint8_t>& d) {
    uint32_t number = value(d, 0, 2);
    if (number >= PatchSlots) return ErrorOutOfRange;
    // Built aside and stored only when complete, so a bad byte leaves the old patch as it was. Two
    // groups can carry up to 16383, hence the test against 0xFF.
    PatchView patch;
    for (size_t i = 0; i < PatchBytes; ++i) {
        uint32_t b = value(d, 2 + 2 * i, 2);
        if (b > 0xFF) return ErrorOutOfRange;
        patch.bytes[i] = uint8_t(b);
    }
    patch.defined = true;
    view.patches[number] = patch;
    return 0;
}

uint8_t Card::Impl::writeProgram(const std::vector<uint8_t>& d) {
    uint8_t number = d[0];
    ProgramView program;
    for (size_t i = 0; i < ProgramBytes; ++i) {
        uint32_t b = value(d, 1 + 2 * i, 2);
        if (b > 0xFF) return ErrorOutOfRange;
        program.bytes[i] = uint8_t(b);
    }
    program.defined = true;
    // Takes effect at the next note-on; sounding voices hold their own copy of the level.
    view.programs[number] = program;
    return 0;
}

// Block words fill the sample whose header came last, in order; a word
// holds one 16-bit frame, or two 8-bit frames with the earlier in its low
// byte. Words past the sample's end are dropped.
void Card::Impl::fillWords(const uint16_t* words, size_t count) {
    if (fillSample < 0) return;
    SampleView& s = view.samples[size_t(fillSample)];
    if (waves[size_t(fillSample)]) waves[size_t(fillSample)]->loopCopyLength = 0;
    const size_t size = s.data.size();
    uint8_t* data = s.data.data();
    uint32_t at = fillByte;
    // The fill position carries over between calls and never passes the size, so the subtraction
    // cannot wrap. With 5 bytes left and 4 words, two words go in whole, the third gives only its
    // low byte, the earlier frame, and the fourth is dropped.
    const size_t whole = std::min(count, (size - at) / 2);
    for (size_t k = 0; k < whole; ++k, at += 2) {
        data[at] = uint8_t(words[k]);
        data[at + 1] = uint8_t(words[k] >> 8);
    }
    if (whole < count && at < size) data[at++] = uint8_t(words[whole]);
    fillByte = at;
    s.bytesFilled = fillByte;
}

}  // namespace maui
