#include <cstring>

#include "card/card.h"
#include "driver/driver.h"
#include "pc/pc.h"
#include "screen/screen.h"
#include "song/file_read.h"
#include "song/song.h"

namespace {

constexpr uint16_t PatternHeaderBytes = 9;
constexpr uint16_t InstrumentHeadBytes = 29;
constexpr uint16_t InstrumentRestBytes = 234;
// An instrument with samples needs its header to hold the sample header size.
constexpr uint32_t SampleSizeFieldEnd = InstrumentHeadBytes + 4;
constexpr uint32_t FullInstrumentHeaderBytes = InstrumentHeadBytes + InstrumentRestBytes;

// What the player's tables hold: playback numbers channels by a byte, the
// card has 256 patches (one per instrument), and every table and cell block
// is one allocation of at most 65,535 bytes. A file beyond them is refused
// like one with an unknown packing type.
constexpr uint16_t MaxChannels = 256;
constexpr uint16_t MaxInstruments = 256;
constexpr uint32_t LargestBlock = 0xFFFF;
constexpr uint16_t OrderEntries = 256;
// Patterns the order list names but the file does not store (editors leave
// trailing empty patterns out) play as empty patterns of this many rows.
constexpr uint16_t EmptyPatternRows = 64;

bool fitsBlock(uint32_t rows, uint16_t channels) {
    return uint32_t(rows) * channels * sizeof(PatternCell) <= LargestBlock;
}

// One more than the highest pattern number among the order entries the song
// plays; a song of length 0 still plays its first entry.
uint16_t patternsNamed() {
    uint16_t length = currentSong->songLength < OrderEntries ? currentSong->songLength : OrderEntries;
    if (length == 0) length = 1;
    uint8_t highest = 0;
    for (uint16_t i = 0; i < length; ++i) {
        if (currentSong->orders[i] > highest) highest = currentSong->orders[i];
    }
    return uint16_t(highest + 1);
}

// Sample data is read into a buffer that grows with what the file actually
// holds, so that a length the file cannot supply allocates no more than the
// file's remaining bytes justify.
constexpr uint32_t FirstDataPiece = 65536;
constexpr uint32_t LargestSampleLength = 0xFFFFFFFFu - 32;

// Gives up on the file: everything loaded so far goes, nothing remains.
uint16_t refuseFile(uint16_t handle, uint16_t patternsMade) {
    dosClose(handle);
    for (uint16_t p = 0; p < patternsMade; ++p) freeBlock(patternTable[p].cells);
    if (patternTable != nullptr) freeBlock(patternTable);
    freeBlock(currentSong);
    currentSong = nullptr;
    patternTable = nullptr;
    instrumentTable = nullptr;
    return 1;
}

uint16_t refuseTooLarge(uint16_t handle, uint16_t patternsMade, const char* path) {
    consolePrint("Too large to play, skipped: %s\r\n", path);
    return refuseFile(handle, patternsMade);
}

// Passes over header bytes the loader does not keep, up to the end of the
// file.
void skipBytes(uint16_t handle, uint32_t count) {
    uint8_t scratch[256];
    while (count > 0) {
        const uint32_t piece = count < sizeof scratch ? count : uint32_t(sizeof scratch);
        if (readOrZero(handle, scratch, piece) < piece) return;
        count -= piece;
    }
}

void unpackPattern(uint16_t p, const uint8_t* packed, uint16_t packedSize) {
    uint16_t position = 0;
    auto next = [&]() -> uint8_t {
        if (position >= packedSize) abortProgram("format error #3", 0, 1);
        return packed[position++];
    };
    const Pattern& pattern = patternTable[p];
    for (uint16_t row = 0; row < pattern.rowCount; ++row) {
        for (uint16_t channel = 0; channel < currentSong->channelCount; ++channel) {
            PatternCell& cell = *cellAt(p, row, channel);
            uint8_t first = next();
            if ((first & 0x80) == 0) {
                cell.note = uint8_t(first - 1);
                cell.instrument = next();
                cell.volume = next();
                cell.effect = next();
                cell.parameter = next();
                continue;
            }
            cell.note = (first & 0x01) ? uint8_t(next() - 1) : NoNote;
            cell.instrument = (first & 0x02) ? next() : 0;
            cell.volume = (first & 0x04) ? next() : 0;
            cell.effect = (first & 0x08) ? next() : 0;
            cell.parameter = (first & 0x10) ? next() : 0;
        }
    }
    if (position != packedSize) abortProgram("format error #4", 0, 1);
}

void clearPattern(uint16_t p) {
    uint32_t cells = uint32_t(patternTable[p].rowCount) * currentSong->channelCount;
    for (uint32_t i = 0; i < cells; ++i) patternTable[p].cells[i] = PatternCell{NoNote, 0, 0, 0, 0};
}

// Reads one sample's block. A block cut short by the end of the file
// shortens the sample to what is there, its loop kept inside it.
void readSampleBlock(uint16_t handle, Sample& sample, bool& fileEnded) {
    uint32_t wanted = sample.length < LargestSampleLength ? sample.length : LargestSampleLength;
    uint32_t capacity = fileEnded ? 0 : (wanted < FirstDataPiece ? wanted : FirstDataPiece);
    uint8_t* buffer = static_cast<uint8_t*>(allocHuge(capacity + 32));
    uint32_t got = readSampleData(handle, buffer, capacity);
    while (!fileEnded && got == capacity && got < wanted) {
        uint32_t larger = capacity <= wanted / 2 ? capacity * 2 : wanted;
        uint8_t* grown = static_cast<uint8_t*>(allocHuge(larger + 32));
        std::memcpy(grown, buffer, got);
        freeBlock(buffer);
        buffer = grown;
        capacity = larger;
        got += readSampleData(handle, buffer + got, capacity - got);
    }
    if (got < sample.length) {
        fileEnded = true;
        sample.length = got;
        if (sample.loopStart >= got) {
            sample.loopStart = 0;
            sample.loopLength = 0;
            sample.type &= uint8_t(~0x03);
        } else if (sample.loopLength > got - sample.loopStart) {
            sample.loopLength = got - sample.loopStart;
        }
    }
    std::memset(buffer + got, 0, 32);
    sample.data = buffer;
}

}  // namespace

uint16_t loadXmFile(const char* path) {
    uint16_t handle = 0;
    if (!dosOpen(path, handle)) abortProgram("Couldn't open file #1", 0, 1);

    currentSong = static_cast<Song*>(allocBlock(sizeof(Song)));
    readOrZero(handle, currentSong, sizeof(Song));
    if (currentSong->idMarker != 0x1A) abortProgram("unknown file format", 0, 1);
    patternTable = nullptr;
    instrumentTable = nullptr;
    const uint16_t channels = currentSong->channelCount;
    const uint16_t stored = currentSong->patternCount;
    // A file that stores no pattern at all gets none: its table would be empty.
    const uint16_t named = stored == 0 ? 0 : patternsNamed();
    const uint16_t entries = named > stored ? named : stored;
    if (channels > MaxChannels || currentSong->instrumentCount > MaxInstruments ||
        uint32_t(entries) * sizeof(Pattern) > LargestBlock || (entries > stored && !fitsBlock(EmptyPatternRows, channels))) {
        return refuseTooLarge(handle, 0, path);
    }
    if (channels > 16) putText(49, 22, "[more than 16 channels]");

    patternTable = static_cast<Pattern*>(allocBlock(uint16_t(entries * sizeof(Pattern))));
    for (uint16_t p = 0; p < stored; ++p) {
        Pattern& pattern = patternTable[p];
        pattern.cells = nullptr;
        readOrZero(handle, &pattern, PatternHeaderBytes);
        if (pattern.packingType != 0) return refuseFile(handle, p);
        if (!fitsBlock(pattern.rowCount, channels)) return refuseTooLarge(handle, p, path);

        pattern.cells = static_cast<PatternCell*>(allocBlock(uint16_t(pattern.rowCount * channels * sizeof(PatternCell))));
        if (pattern.packedSize == 0) {
            clearPattern(p);
            continue;
        }
        uint8_t* packed = static_cast<uint8_t*>(allocBlock(pattern.packedSize));
        readOrZero(handle, packed, pattern.packedSize);
        unpackPattern(p, packed, pattern.packedSize);
        freeBlock(packed);
    }
    for (uint16_t p = stored; p < entries; ++p) {
        Pattern& pattern = patternTable[p];
        pattern = Pattern{};
        pattern.headerLength = PatternHeaderBytes;
        pattern.rowCount = EmptyPatternRows;
        pattern.cells = static_cast<PatternCell*>(allocBlock(uint16_t(EmptyPatternRows * channels * sizeof(PatternCell))));
        clearPattern(p);
    }
    currentSong->patternCount = entries;

    // Before the first download, which tests ModFile.
    PlayerFlags = uint8_t(PlayerFlags & ~(DmpMode | ModFile));

    instrumentTable = static_cast<Instrument*>(allocBlock(uint16_t(currentSong->instrumentCount * sizeof(Instrument))));
    for (uint16_t i = 0; i < currentSong->instrumentCount; ++i) {
        readXmInstrument(handle, instrumentTable[i], i);
    }

    dosClose(handle);
    return 0;
}

// Editors store instrument headers of different sizes (29 bytes for an
// instrument without samples, 243 or 263 for one with samples): the stated
// size is read as far as the fields kept here go, what it does not hold
// reads as zero, and bytes beyond them are passed over. A header the file
// ends inside is read as far as the file goes, the rest as zero, as every
// short read of the program is; only a stated size too small for the fields
// needed is refused.
void readXmInstrument(uint16_t file, Instrument& entry, uint16_t index) {
    readOrZero(file, &entry, InstrumentHeadBytes);
    entry.details = nullptr;
    const uint32_t size = entry.headerSize;
    if (entry.sampleCount == 0) {
        if (size < InstrumentHeadBytes) abortProgram("format error #2", 0, 1);
        skipBytes(file, size - InstrumentHeadBytes);
        return;
    }
    if (size < SampleSizeFieldEnd) abortProgram("format error #1", 0, 1);
    if (entry.type != 0 && index < uint16_t(screenRows - 10)) {
        const uint8_t mark = 0xA8;
        putChars(2, uint8_t(index + 9), &mark, 1);
    }
    entry.details = static_cast<InstrumentDetails*>(allocBlock(sizeof(InstrumentDetails)));
    entry.details->firstSample = nullptr;
    const uint32_t kept = size < FullInstrumentHeaderBytes ? size - InstrumentHeadBytes : InstrumentRestBytes;
    readOrZero(file, entry.details, kept);
    skipBytes(file, size - InstrumentHeadBytes - kept);
    std::memset(reinterpret_cast<uint8_t*>(entry.details) + kept, 0, InstrumentRestBytes - kept);
    if (entry.details->sampleHeaderSize != SampleHeaderBytes) abortProgram("format error #0", 0, 1);
    readXmSampleHeaders(file, index);
}

void readXmSampleHeaders(uint16_t file, uint16_t index) {
    Instrument& instrument = instrumentTable[index];
    Sample* last = static_cast<Sample*>(allocBlock(sizeof(Sample)));
    instrument.details->firstSample = last;
    bool fileEnded = readOrZero(file, last, SampleHeaderBytes) < SampleHeaderBytes;
    last->next = nullptr;
    last->data = nullptr;
    uint16_t made = 1;
    while (made < instrument.sampleCount) {
        // A file that ends inside the headers holds no more samples.
        if (fileEnded) {
            instrument.sampleCount = made;
            break;
        }
        Sample* sample = static_cast<Sample*>(allocBlock(sizeof(Sample)));
        last->next = sample;
        fileEnded = readOrZero(file, sample, SampleHeaderBytes) < SampleHeaderBytes;
        sample->next = nullptr;
        sample->data = nullptr;
        last = sample;
        ++made;
    }
    loadSampleListData(instrument.details->firstSample, file, index);
}

// The blocks follow the headers in header order, but the samples go to the
// card last first, so every block is read before the first download; of a
// multi-sample instrument the first sample, sent last, stays on the card.
void loadSampleListData(Sample* chain, uint16_t file, uint16_t index) {
    bool fileEnded = false;
    uint32_t count = 0;
    for (Sample* sample = chain; sample != nullptr; sample = sample->next) {
        readSampleBlock(file, *sample, fileEnded);
        ++count;
    }
    Sample** order = static_cast<Sample**>(allocHuge(count * sizeof(Sample*)));
    uint32_t k = 0;
    for (Sample* sample = chain; sample != nullptr; sample = sample->next) order[k++] = sample;
    while (k > 0) {
        Sample* sample = order[--k];
        downloadSample(index, sample);
        freeBlock(sample->data);
        sample->data = nullptr;
    }
    freeBlock(order);
}
