/*
 * Loads a MOD file into the shared song model and hands its samples to the card. loadModFile reads
 * the file strictly from front to back through one handle: song name, sample headers, order list,
 * optional tag, patterns, then sample data. Nothing seeks, so each step must consume exactly its
 * own bytes or everything after it is misread. The sample headers are therefore kept in memory
 * until the patterns are done and the data they describe comes up.
 */
#include <cstring>

#include "card/card.h"
#include "driver/driver.h"
#include "pc/pc.h"
#include "screen/screen.h"
#include "song/file_read.h"
#include "song/song.h"

namespace {

constexpr uint16_t ModSampleCount = 31;
constexpr uint16_t ModSampleHeaderBytes = 30;
constexpr uint16_t ModRows = 64;
constexpr uint16_t ModCellBytes = 4;

// 16-bit header fields are stored high byte first: bytes 0x01, 0x02 give 258.
uint16_t bigEndian16(const uint8_t* bytes) { return uint16_t(bytes[0] << 8 | bytes[1]); }

// Period 428 is entry 36 and becomes note 48. Period 430 has no entry, so the search also stops at
// 36, with the on-screen notice. A period below 29 runs off the table and gives note 96.
void convertCell(const uint8_t* raw, PatternCell& cell) {
    uint16_t period = uint16_t((raw[0] & 0x0F) << 8 | raw[1]);
    if (period == 0) {
        cell.note = NoNote;
    } else {
        // Periods descend: the first entry not above the period; a period
        // between two entries thus gets the higher note.
        uint16_t n = 0;
        while (n < 84 && NotePeriods[n] > period) ++n;
        if (n == 84 || NotePeriods[n] != period) putText(49, 21, "[notes not in table]");
        cell.note = uint8_t(n + 12);
    }
    // The instrument number is split over two bytes: raw[0] = 0x10 and raw[2] = 0x2C give 0x12,
    // instrument 18, with effect 0x0C.
    cell.instrument = uint8_t((raw[0] & 0xF0) + (raw[2] >> 4));
    cell.volume = 0;
    cell.effect = raw[2] & 0x0F;
    cell.parameter = raw[3];
}

// Reuses raw for each pattern in turn. cellAt indexes with currentSong->channelCount and
// patternTable[p].cells, so both must be set before the first cell is converted.
void readPatterns(uint16_t handle, uint8_t* raw, uint16_t channelCount) {
    uint16_t rawBytes = uint16_t(channelCount * ModRows * ModCellBytes);
    for (uint16_t p = 0; p < currentSong->patternCount; ++p) {
        Pattern& pattern = patternTable[p];
        pattern.headerLength = 0;
        pattern.packingType = 0;
        pattern.rowCount = ModRows;
        pattern.packedSize = 0;
        pattern.cells = static_cast<PatternCell*>(allocBlock(uint16_t(ModRows * channelCount * sizeof(PatternCell))));
        readOrZero(handle, raw, rawBytes);
        for (uint16_t row = 0; row < ModRows; ++row) {
            for (uint16_t channel = 0; channel < channelCount; ++channel) {
                convertCell(raw + (row * channelCount + channel) * ModCellBytes, *cellAt(p, row, channel));
            }
        }
    }
}

// Takes the next sample's data from the handle, so calls must follow header order. Even a slot
// counted as empty gets its details and sample record, and its stated bytes are still read to keep
// the following samples aligned.
void loadInstrument(uint16_t handle, uint16_t i, const uint8_t* header) {
    Instrument& instrument = instrumentTable[i];
    std::memset(&instrument, 0, sizeof(Instrument));
    uint16_t lengthWords = bigEndian16(header + 22);

    instrument.details = static_cast<InstrumentDetails*>(allocBlock(sizeof(InstrumentDetails)));
    std::memset(instrument.details, 0, sizeof(InstrumentDetails));
    Sample* sample = static_cast<Sample*>(allocBlock(sizeof(Sample)));
    std::memset(sample, 0, sizeof(Sample));
    instrument.details->firstSample = sample;

    // One or two words mark an empty slot.
    instrument.sampleCount = lengthWords > 2 ? 1 : 0;
    uint16_t loopStartWords = bigEndian16(header + 26);
    uint16_t loopLengthWords = bigEndian16(header + 28);
    std::memcpy(instrument.name, header, sizeof(instrument.name));
    sample->name[0] = 0;

    // Lengths count words, and 2u widens the product: 40000 words make 80000 bytes, more than 16
    // bits hold.
    sample->length = 2u * lengthWords;
    sample->loopStart = 2u * loopStartWords;
    sample->loopLength = 2u * loopLengthWords;
    // Such files store the loop's end in the length field.
    if (sample->loopStart + sample->loopLength > sample->length) {
        sample->loopLength = sample->loopLength - sample->loopStart;
    }
    sample->volume = header[25];
    // The low nibble is a signed fine tune moved to the top of the byte: 7 becomes 112, 8 becomes
    // -128 and 15 becomes -16.
    sample->finetune = int8_t(uint8_t(header[24] << 4));
    // A loop length of one word or less means the sample does not loop.
    sample->type = loopLengthWords > 1 ? 1 : 0;
    sample->relativeNote = 0;
    sample->next = nullptr;

    // A file that ends inside the sample leaves zeros after what is there.
    sample->data = static_cast<uint8_t*>(allocHuge(sample->length + 32));
    std::memset(sample->data, 0, sample->length + 32);
    readIntoHuge(handle, sample->data, sample->length);

    downloadSample(i, sample);
    freeBlock(sample->data);
    sample->data = nullptr;
}

}  // namespace

uint16_t loadModFile(const char* path, uint16_t format) {
    uint16_t handle = 0;
    if (!dosOpen(path, handle)) abortProgram("Couldn't open file #2", 0, 1);
    const uint16_t channelCount = modChannelCount(format);
    const uint16_t sampleCount = (format & OldModForm) ? OldModSamples : ModSampleCount;

    currentSong = static_cast<Song*>(allocBlock(sizeof(Song)));
    std::memset(currentSong, 0, sizeof(Song));
    uint8_t* sampleHeaders = static_cast<uint8_t*>(allocBlock(uint16_t(sampleCount * ModSampleHeaderBytes)));

    readOrZero(handle, currentSong->songName, sizeof(currentSong->songName));
    readOrZero(handle, sampleHeaders, uint32_t(sampleCount * ModSampleHeaderBytes));
    uint8_t lengthAndRestart[2];
    // The second byte is read only to step past it; the restart position is set to 0xFFFF whatever
    // it holds.
    readOrZero(handle, lengthAndRestart, 2);
    currentSong->songLength = lengthAndRestart[0];
    currentSong->restartPosition = 0xFFFF;
    readOrZero(handle, currentSong->orders, 128);
    // The old form has no tag: its patterns follow the order list.
    if ((format & OldModForm) == 0) readOrZero(handle, currentSong->idText, 4);
    currentSong->idText[4] = 0;

    std::memcpy(currentSong->trackerName, "-", 2);
    currentSong->channelCount = channelCount;
    currentSong->instrumentCount = sampleCount;
    currentSong->headerFlags = 0;
    currentSong->initialSpeed = 6;
    currentSong->initialBpm = 125;
    // The channels past the card's MIDI channels stay silent, as for XM songs.
    if (channelCount > 16) putText(49, 22, "[more than 16 channels]");

    // Entries past the song length count too.
    uint8_t highest = 0;
    for (uint16_t i = 0; i < 128; ++i) {
        if (currentSong->orders[i] > highest) highest = currentSong->orders[i];
    }
    // Sample data starts right after the last pattern, so this count also fixes where it is found:
    // a highest order of 9 means ten patterns to read first.
    currentSong->patternCount = uint16_t(highest + 1);

    uint8_t* raw = static_cast<uint8_t*>(allocBlock(uint16_t(channelCount * ModRows * ModCellBytes)));
    patternTable = static_cast<Pattern*>(allocBlock(uint16_t(currentSong->patternCount * sizeof(Pattern))));
    readPatterns(handle, raw, channelCount);

    // Before the first download, which tests ModFile.
    PlayerFlags = uint8_t((PlayerFlags & PanSelect) | ModFile);

    instrumentTable = static_cast<Instrument*>(allocBlock(uint16_t(sampleCount * sizeof(Instrument))));
    for (uint16_t i = 0; i < sampleCount; ++i) {
        loadInstrument(handle, i, sampleHeaders + i * ModSampleHeaderBytes);
    }

    dosClose(handle);
    freeBlock(sampleHeaders);
    freeBlock(raw);
    return 0;
}
