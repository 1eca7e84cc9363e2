// The virtual card's trace of its port accesses (maui::Card::setTrace, also
// the render tool's --card-trace file) read back: one access a line,
// "<clock> <r|w>+<offset> <value in hex>"; and the writes to the two data
// ports grouped into the messages they carry.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

struct PortAccess {
    uint64_t clock;  // not compared
    bool write;
    uint16_t offset;  // from the card's base
    uint16_t value;
    bool operator==(const PortAccess& other) const {
        return write == other.write && offset == other.offset && value == other.value;
    }
};
void PrintTo(const PortAccess& access, std::ostream* out);

inline PortAccess writeOf(uint16_t offset, uint16_t value) { return {0, true, offset, value}; }
inline PortAccess readOf(uint16_t offset, uint16_t value) { return {0, false, offset, value}; }

// Every complete line of the trace text.
std::vector<PortAccess> parseCardTrace(const std::string& text);

// One message as it reached the card: a MIDI message (a status byte and the
// data bytes after it) or a host command (its command byte and data groups,
// as written to the host data port; the card's replies are not part of it).
struct CardMessage {
    bool host = false;
    std::vector<uint8_t> bytes;
    uint64_t clock = 0;  // master clock of its first byte; not compared

    bool operator==(const CardMessage& other) const {
        return host == other.host && bytes == other.bytes;
    }
};
using CardMessages = std::vector<CardMessage>;

CardMessage midiMessage(std::initializer_list<uint8_t> bytes);
CardMessage hostMessage(std::initializer_list<uint8_t> bytes);
void PrintTo(const CardMessage& message, std::ostream* out);

// The writes to the MIDI data port (+0) and the host data port (+2) as
// messages: a byte with bit 7 set starts one, a data byte belongs to the
// last one begun on its port (or begins one when there is none yet).
CardMessages cardMessages(const std::vector<PortAccess>& accesses);

// The MIDI messages whose status byte has the given high nibble (0x80 note
// off, 0x90 note on, 0xB0 controller, 0xC0 program change, 0xE0 bend).
CardMessages withStatus(const CardMessages& messages, uint8_t kind);
// MIDI controller messages of one controller number (7 volume, 10 pan).
CardMessages controllers(const CardMessages& messages, uint8_t number);
// Host commands with the given command byte.
CardMessages hostCommands(const CardMessages& messages, uint8_t command);
