/*
 * Turns a card's port trace text into accesses, and accesses into messages that tests can compare.
 * Text goes through parseCardTrace, then cardMessages groups the writes. withStatus, controllers
 * and hostCommands each copy out matching messages in their original order and leave the input
 * alone.
 */
#include "support/card_trace.h"

#include <cstdio>
#include <iomanip>
#include <sstream>

namespace {

constexpr uint16_t MidiData = 0;
constexpr uint16_t HostData = 2;

CardMessage makeMessage(bool host, std::initializer_list<uint8_t> bytes) {
    CardMessage m;
    m.host = host;
    m.bytes = bytes;
    return m;
}

}  // namespace

void PrintTo(const PortAccess& a, std::ostream* out) {
    *out << (a.write ? "w+" : "r+") << a.offset << " " << std::hex << a.value << std::dec;
}

std::vector<PortAccess> parseCardTrace(const std::string& text) {
    std::vector<PortAccess> accesses;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        unsigned long long clock = 0;
        char direction = 0;
        unsigned offset = 0, value = 0;
        // A line that does not yield all four fields is skipped without an error. Any direction
        // letter other than w counts as a read.
        if (std::sscanf(line.c_str(), "%llu %c+%u %x", &clock, &direction, &offset, &value) != 4) continue;
        accesses.push_back({uint64_t(clock), direction == 'w', uint16_t(offset), uint16_t(value)});
    }
    return accesses;
}

CardMessage midiMessage(std::initializer_list<uint8_t> bytes) { return makeMessage(false, bytes); }
CardMessage hostMessage(std::initializer_list<uint8_t> bytes) { return makeMessage(true, bytes); }

void PrintTo(const CardMessage& message, std::ostream* out) {
    *out << (message.host ? "host{" : "midi{");
    for (size_t i = 0; i < message.bytes.size(); ++i) {
        *out << (i ? " " : "") << "0x" << std::hex << std::setw(2) << std::setfill('0')
             << unsigned(message.bytes[i]) << std::dec;
    }
    *out << "}";
}

CardMessages cardMessages(const std::vector<PortAccess>& accesses) {
    CardMessages messages;
    long midiOpen = -1, hostOpen = -1;  // the message each port's data bytes belong to
    for (const PortAccess& a : accesses) {
        if (!a.write || (a.offset != MidiData && a.offset != HostData)) continue;
        const bool host = a.offset == HostData;
        // An index rather than a pointer, because push_back may move the messages. Writes of 0x90
        // to +0, 0x85 to +2 and 0x3C to +0 give midi{0x90 0x3c} and then host{0x85}: messages are
        // ordered by their first byte.
        long& open = host ? hostOpen : midiOpen;
        const uint8_t byte = uint8_t(a.value);
        // Status and command bytes have bit 7 set; data bytes never do.
        if ((byte & 0x80) || open < 0) {
            CardMessage m;
            m.host = host;
            m.clock = a.clock;
            messages.push_back(m);
            open = long(messages.size()) - 1;
        }
        messages[size_t(open)].bytes.push_back(byte);
    }
    return messages;
}

CardMessages withStatus(const CardMessages& messages, uint8_t kind) {
    CardMessages out;
    for (const CardMessage& m : messages) {
        // The low nibble is masked off on both sides, so kind 0x90 also matches status 0x93.
        if (!m.host && !m.bytes.empty() && (m.bytes[0] & 0xF0) == (kind & 0xF0)) out.push_back(m);
    }
    return out;
}

CardMessages controllers(const CardMessages& messages, uint8_t number) {
    CardMessages out;
    for (const CardMessage& m : withStatus(messages, 0xB0)) {
        if (m.bytes.size() >= 2 && m.bytes[1] == number) out.push_back(m);
    }
    return out;
}

CardMessages hostCommands(const CardMessages& messages, uint8_t command) {
    CardMessages out;
    for (const CardMessage& m : messages) {
        if (m.host && !m.bytes.empty() && m.bytes[0] == command) out.push_back(m);
    }
    return out;
}
