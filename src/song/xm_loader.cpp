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
constexpr uint32_t ShortInstrumentHeaderBytes = 33;  // an instrument without samples
constexpr uint32_t FullInstrumentHeaderBytes = InstrumentHeadBytes + InstrumentRestBytes;

// The largest counts an XM file can describe; beyond them the 16-bit table
// and cell-block sizes would wrap. Such a file is refused like one with an
// unknown packing type.
constexpr uint16_t MaxChannels = 32;
constexpr uint16_t MaxRows = 256;
constexpr uint16_t MaxPatterns = 256;     // order entries are bytes
constexpr uint16_t MaxInstruments = 255;  // cells name instruments by a byte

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
    if (currentSong->channelCount > MaxChannels || currentSong->patternCount > MaxPatterns ||
        currentSong->instrumentCount > MaxInstruments) {
        return refuseFile(handle, 0);
    }
    if (currentSong->channelCount > 16) putText(49, 22, "[more than 16 channels]");

    patternTable = static_cast<Pattern*>(allocBlock(uint16_t(currentSong->patternCount * sizeof(Pattern))));
    for (uint16_t p = 0; p < currentSong->patternCount; ++p) {
        Pattern& pattern = patternTable[p];
        pattern.cells = nullptr;
        readOrZero(handle, &pattern, PatternHeaderBytes);
        if (pattern.packingType != 0 || pattern.rowCount > MaxRows) return refuseFile(handle, p);

        pattern.cells = static_cast<PatternCell*>(
            allocBlock(uint16_t(pattern.rowCount * currentSong->channelCount * sizeof(PatternCell))));
        if (pattern.packedSize == 0) {
            clearPattern(p);
            continue;
        }
        uint8_t* packed = static_cast<uint8_t*>(allocBlock(pattern.packedSize));
        readOrZero(handle, packed, pattern.packedSize);
        unpackPattern(p, packed, pattern.packedSize);
        freeBlock(packed);
    }

    // Before the first download, which tests ModFile.
    PlayerFlags = uint8_t(PlayerFlags & ~(DmpMode | ModFile));

    instrumentTable = static_cast<Instrument*>(allocBlock(uint16_t(currentSong->instrumentCount * sizeof(Instrument))));
    for (uint16_t i = 0; i < currentSong->instrumentCount; ++i) {
        readXmInstrument(handle, instrumentTable[i], i);
    }

    dosClose(handle);
    return 0;
}

void readXmInstrument(uint16_t file, Instrument& entry, uint16_t index) {
    readOrZero(file, &entry, InstrumentHeadBytes);
    entry.details = nullptr;
    if (entry.sampleCount == 0) {
        // Editors store an empty instrument with the short header or with the
        // full one (as real files do); either is skipped whole.
        uint8_t skipped[InstrumentRestBytes];
        if (entry.headerSize == ShortInstrumentHeaderBytes) {
            readOrZero(file, skipped, ShortInstrumentHeaderBytes - InstrumentHeadBytes);
        } else if (entry.headerSize == FullInstrumentHeaderBytes) {
            readOrZero(file, skipped, sizeof(skipped));
        } else {
            abortProgram("format error #2", 0, 1);
        }
        return;
    }
    if (entry.headerSize != FullInstrumentHeaderBytes) abortProgram("format error #1", 0, 1);
    if (entry.type != 0 && index < uint16_t(screenRows - 10)) {
        const uint8_t mark = 0xA8;
        putChars(2, uint8_t(index + 9), &mark, 1);
    }
    entry.details = static_cast<InstrumentDetails*>(allocBlock(sizeof(InstrumentDetails)));
    entry.details->firstSample = nullptr;
    readOrZero(file, entry.details, InstrumentRestBytes);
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
