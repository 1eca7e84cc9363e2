// The card on the port bus: its eight ports, the trace of their accesses and
// the public face of the card.
#include <cstdio>
#include <map>

#include "maui/impl.h"

namespace maui {

namespace {

constexpr uint16_t PortCount = 8;

// Which card holds the ports at a base, so that a card destroyed after a
// newer one took its base does not unmap the newer one.
std::map<uint16_t, Card::Impl*>& portOwners() {
    static std::map<uint16_t, Card::Impl*> owners;
    return owners;
}

ChannelView powerOnChannel(uint8_t channel) {
    ChannelView c;
    c.controllers[7] = 100;
    c.controllers[10] = 64;
    c.controllers[11] = 127;
    c.drums = channel == DrumChannel;
    return c;
}

}  // namespace

Card::Impl::Impl(const Settings& s) : settings(s), faults(parseFaults(s.faults)) {
    view.memoryBytes = s.memoryBytes;
    for (uint8_t ch = 0; ch < MidiChannels; ++ch) view.channels[ch] = powerOnChannel(ch);
    if (settings.present) {
        pc::mapPorts(settings.base, PortCount, this);
        portOwners()[settings.base] = this;
    }
}

Card::Impl::~Impl() {
    auto& owners = portOwners();
    auto it = owners.find(settings.base);
    if (settings.present && it != owners.end() && it->second == this) {
        pc::unmapPorts(settings.base, PortCount);
        owners.erase(it);
    }
}

void Card::Impl::traceAccess(char direction, uint16_t offset, unsigned value, int digits) {
    if (trace) traceAccessAt(pc::clock(), direction, offset, value, digits);
}

void Card::Impl::traceAccessAt(uint64_t clock, char direction, uint16_t offset, unsigned value, int digits) {
    char line[64];
    int n = std::snprintf(line, sizeof line, "%llu %c+%u %0*X\n", static_cast<unsigned long long>(clock), direction,
                          static_cast<unsigned>(offset), digits, value);
    trace->write(line, n);
}

uint8_t Card::Impl::readByte(uint16_t port) {
    uint16_t offset = uint16_t(port - settings.base);
    uint8_t value = 0xFF;
    switch (offset) {
    case 0: value = mpuReadData(); break;
    case 1: return mpuStatus();
    case 2: value = hostReadData(); break;
    case 3: return hostStatus();
    default: break;
    }
    traceAccess('r', offset, value, 2);
    return value;
}

void Card::Impl::writeByte(uint16_t port, uint8_t value) {
    uint16_t offset = uint16_t(port - settings.base);
    writeClock = pc::clock();
    traceAccess('w', offset, value, 2);
    switch (offset) {
    case 0: mpuWriteData(value); break;
    case 1: mpuCommand(value); break;
    case 2: hostWriteData(value); break;
    default: break;  // the block ports take words only
    }
}

uint16_t Card::Impl::readWord(uint16_t port) {
    uint16_t offset = uint16_t(port - settings.base);
    if (offset == 4 || offset == 6) {
        traceAccess('r', offset, 0xFFFF, 4);
        return 0xFFFF;
    }
    uint8_t low = readByte(port);
    uint8_t high = readByte(uint16_t(port + 1));
    return uint16_t(low | (high << 8));
}

void Card::Impl::writeWord(uint16_t port, uint16_t value) {
    uint16_t offset = uint16_t(port - settings.base);
    if (offset == 4 || offset == 6) {
        writeClock = pc::clock();
        traceAccess('w', offset, value, 4);
        blockWord(offset, value);
        return;
    }
    writeByte(port, uint8_t(value));
    writeByte(uint16_t(port + 1), uint8_t(value >> 8));
}

// Block data words from a string output: what writeWord does with each, in
// one go. Only voices playing the sample being filled need the audio made
// up to each word before it lands; without them the audio is made up to
// the last word when the card's state next changes.
bool Card::Impl::writeWordRun(uint16_t port, const uint16_t* words, size_t count) {
    if (uint16_t(port - settings.base) != 4) return false;
    const uint64_t first = pc::clock();
    if (trace)
        for (size_t k = 0; k < count; ++k) traceAccessAt(first + k * pc::PortAccessClocks, 'w', 4, words[k], 4);
    if (blockOpen && fillSample >= 0 && waves[size_t(fillSample)].use_count() > 1) {
        for (size_t k = 0; k < count; ++k) {
            writeClock = first + k * pc::PortAccessClocks;
            blockWord(4, words[k]);
        }
        return true;
    }
    writeClock = first + (count - 1) * pc::PortAccessClocks;
    if (!blockOpen) return true;  // words outside a block are dropped
    if (settings.trafficLog) blockWords.insert(blockWords.end(), words, words + count);
    fillWords(words, count);
    return true;
}

bool validFault(const std::string& text) {
    Faults scratch;
    return addFault(text, scratch);
}

Card::Card(const Settings& settings) : impl_(std::make_unique<Impl>(settings)) {}

Card::~Card() = default;

void Card::setTrace(std::ostream* out) { impl_->trace = out; }

void Card::setAudioSink(std::function<void(const int16_t* frames, size_t count)> sink) {
    impl_->sink = std::move(sink);
}

void Card::renderUntil(uint64_t clock) { impl_->renderTo(clock); }

}  // namespace maui
