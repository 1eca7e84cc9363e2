// The parts of an XM instrument header that only the enhanced mode plays:
// the note-to-sample map, the two envelopes, auto-vibrato and fadeout, read
// from the header bytes the loader keeps (offsets 33 to 262 of the header,
// 0 to 229 of InstrumentDetails::rest).
#include "playback/enhanced.h"
#include "song/song.h"

namespace {

constexpr uint16_t NoteMap = 0;
constexpr uint16_t VolumePoints = 96;
constexpr uint16_t PanningPoints = 144;
constexpr uint16_t VolumeCount = 192;
constexpr uint16_t PanningCount = 193;
constexpr uint16_t VolumeSustain = 194;  // then loop start, loop end
constexpr uint16_t PanningSustain = 197;
constexpr uint16_t VolumeType = 200;
constexpr uint16_t PanningType = 201;
constexpr uint16_t VibratoType = 202;  // then sweep, depth, rate
constexpr uint16_t Fadeout = 206;

constexpr uint8_t EnvelopeOn = 1;
constexpr uint8_t EnvelopeSustain = 2;
constexpr uint8_t EnvelopeLoop = 4;
constexpr uint8_t MaxPoints = 12;
constexpr uint8_t EnvelopeTop = 64;
constexpr uint8_t MapNotes = 96;

const uint8_t* headerOf(uint8_t instrument) {
    if (PlayerFlags & ModFile) return nullptr;  // a MOD loader leaves these bytes unset
    if (instrument == 0 || currentSong == nullptr || instrumentTable == nullptr) return nullptr;
    if (instrument > currentSong->instrumentCount) return nullptr;
    const InstrumentDetails* details = instrumentTable[instrument - 1].details;
    return details == nullptr ? nullptr : details->rest;
}

uint16_t word(const uint8_t* bytes) { return uint16_t(bytes[0] | (bytes[1] << 8)); }

// Points past the twelve the header holds, and sustain or loop points past
// the envelope's count, are not played.
bool envelopeAt(uint8_t instrument, uint16_t points, uint16_t count, uint16_t sustain, uint16_t type,
                Envelope& envelope) {
    envelope = Envelope{};
    envelope.sustain = 0xFF;
    envelope.loopStart = 0xFF;
    const uint8_t* h = headerOf(instrument);
    if (h == nullptr || !(h[type] & EnvelopeOn) || h[count] == 0) return false;
    envelope.count = h[count] < MaxPoints ? h[count] : MaxPoints;
    for (uint8_t i = 0; i < envelope.count; ++i) {
        envelope.x[i] = word(h + points + 4 * i);
        const uint16_t y = word(h + points + 4 * i + 2);
        envelope.y[i] = uint8_t(y < EnvelopeTop ? y : EnvelopeTop);
    }
    if ((h[type] & EnvelopeSustain) && h[sustain] < envelope.count) envelope.sustain = h[sustain];
    if ((h[type] & EnvelopeLoop) && h[sustain + 1] <= h[sustain + 2] && h[sustain + 2] < envelope.count) {
        envelope.loopStart = h[sustain + 1];
        envelope.loopEnd = h[sustain + 2];
    }
    return true;
}

}  // namespace

bool volumeEnvelopeOf(uint8_t instrument, Envelope& envelope) {
    return envelopeAt(instrument, VolumePoints, VolumeCount, VolumeSustain, VolumeType, envelope);
}

bool panningEnvelopeOf(uint8_t instrument, Envelope& envelope) {
    return envelopeAt(instrument, PanningPoints, PanningCount, PanningSustain, PanningType, envelope);
}

bool volumeSustainFlagOf(uint8_t instrument) {
    const uint8_t* h = headerOf(instrument);
    return h != nullptr && (h[VolumeType] & EnvelopeSustain) != 0;
}

bool autoVibratoOf(uint8_t instrument, AutoVibrato& vibrato) {
    const uint8_t* h = headerOf(instrument);
    if (h == nullptr) return false;
    vibrato = AutoVibrato{uint8_t(h[VibratoType] & 3), h[VibratoType + 1], h[VibratoType + 2], h[VibratoType + 3]};
    return vibrato.depth != 0;
}

uint16_t fadeoutOf(uint8_t instrument) {
    const uint8_t* h = headerOf(instrument);
    return h == nullptr ? 0 : word(h + Fadeout);
}

uint8_t sampleIndexFor(uint8_t instrument, uint8_t note) {
    const uint8_t* h = headerOf(instrument);
    return h == nullptr || note >= MapNotes ? 0 : h[NoteMap + note];
}

const Sample* sampleOf(uint8_t instrument, uint8_t index) {
    if (headerOf(instrument) == nullptr) return nullptr;
    const Instrument& entry = instrumentTable[instrument - 1];
    const Sample* sample = entry.details->firstSample;
    for (uint16_t k = 0; sample != nullptr && k < index; ++k) sample = sample->next;
    return sample;
}
