// The Scream Tracker 3 loader: the whole file is read into memory, since its
// parts are reached through pointers in any order, and every pointer and
// length is checked against the file's size before it is followed.
#include <cmath>
#include <cstring>

#include "card/card.h"
#include "driver/driver.h"
#include "pc/pc.h"
#include "screen/screen.h"
#include "song/file_read.h"
#include "song/song.h"

uint8_t s3mChannelPans[PlayedChannels];
uint8_t s3mInitialGlobalVolume = 64;

namespace {

constexpr uint32_t HeaderBytes = 96;
constexpr uint32_t InstrumentBytes = 80;
constexpr uint16_t Rows = 64;
constexpr uint16_t OrderEntries = 256;
constexpr uint16_t MaxInstruments = 256;
constexpr uint32_t LargestBlock = 0xFFFF;
constexpr uint8_t OrderSkip = 254;
constexpr uint8_t OrderEnd = 255;
constexpr uint8_t PanTableMark = 252;
constexpr uint8_t UnusedChannel = 0x80;
constexpr uint8_t FirstAdlibChannel = 16;
constexpr uint8_t StereoBit = 0x80;
constexpr uint8_t Left = 3 * 17;
constexpr uint8_t Right = 12 * 17;
constexpr uint8_t Centre = 128;
constexpr uint8_t CommandB = 2;
constexpr uint32_t BaseSpeed = 8363;
constexpr uint8_t FirstInstrumentRow = 9;
constexpr uint8_t AdlibAttribute = 0x1E;
constexpr const char* TablesFull = "S3M format error #5 (more than the player's tables hold)";

using Image = FileImage;

// The song model's note: 12 x octave + semitone, so that C-4 is 48 as in
// an Extended Module; 254 cuts the note, anything else unknown is none.
uint8_t noteOf(uint8_t stored) {
    if (stored == 254) return NoteCutNote;
    const uint8_t octave = stored >> 4;
    const uint8_t semitone = stored & 0x0F;
    if (stored == 255 || octave > 7 || semitone > 11) return NoNote;
    return uint8_t(octave * 12 + semitone);
}

// One pattern: rows of packed cells, each row ended by a 0 byte. Reads stop
// at the stated packed length; a row the data does not reach stays empty.
void unpackPattern(uint16_t p, const uint8_t* data, uint32_t length, const uint8_t* channelOf,
                   const uint8_t* fileToPlayed, const uint8_t* adlib) {
    uint32_t at = 0;
    for (uint16_t row = 0; row < Rows && at < length; ++row) {
        while (at < length) {
            const uint8_t what = data[at++];
            if (what == 0) break;
            const uint32_t need = ((what & 0x20) ? 2u : 0u) + ((what & 0x40) ? 1u : 0u) + ((what & 0x80) ? 2u : 0u);
            if (need > length - at) {
                at = length;
                break;
            }
            const uint8_t channel = channelOf[what & 0x1F];
            PatternCell scratch{NoNote, 0, 0, 0, 0};
            PatternCell& cell = channel == 0xFF ? scratch : *cellAt(p, row, channel);
            if (what & 0x20) {
                cell.note = noteOf(data[at]);
                cell.instrument = data[at + 1];
                at += 2;
            }
            if (what & 0x40) {
                const uint8_t volume = data[at++];
                // Values past 64 are taken as 64, as the tracker plays them.
                if (volume != 255) cell.volume = uint8_t(0x10 + (volume > 64 ? 64 : volume));
            }
            if (what & 0x80) {
                cell.effect = data[at];
                cell.parameter = data[at + 1];
                if (cell.effect == CommandB) cell.parameter = fileToPlayed[cell.parameter];
                at += 2;
            }
            // AdLib channels keep their commands; their notes cannot sound.
            if (channel != 0xFF && adlib[channel]) {
                cell.note = NoNote;
                cell.instrument = 0;
                cell.volume = 0;
            }
        }
    }
}

void makeEmptyPattern(uint16_t p) {
    Pattern& pattern = patternTable[p];
    pattern = Pattern{};
    pattern.rowCount = Rows;
    const uint32_t cells = uint32_t(Rows) * currentSong->channelCount;
    pattern.cells = static_cast<PatternCell*>(allocBlock(uint16_t(cells * sizeof(PatternCell))));
    for (uint32_t i = 0; i < cells; ++i) pattern.cells[i] = PatternCell{NoNote, 0, 0, 0, 0};
}

// The sample values as the download takes them: delta-coded, 8-bit bytes or
// little-endian 16-bit words. Unsigned data is made signed, a stereo sample
// is the mean of its two blocks (the left block first, then the right).
uint8_t* convertSample(const uint8_t* source, uint32_t frames, bool sixteenBit, bool stereo, bool isUnsigned) {
    const uint32_t frameBytes = sixteenBit ? 2 : 1;
    const uint32_t bytes = frames * frameBytes;
    uint8_t* out = static_cast<uint8_t*>(allocHuge(bytes + 32));
    std::memset(out + bytes, 0, 32);
    auto value = [&](uint32_t index) -> int32_t {
        if (sixteenBit) {
            const uint16_t raw = word(source + 2 * index);
            return isUnsigned ? int32_t(raw) - 32768 : int32_t(int16_t(raw));
        }
        const uint8_t raw = source[index];
        return isUnsigned ? int32_t(raw) - 128 : int32_t(int8_t(raw));
    };
    int32_t previous = 0;
    for (uint32_t j = 0; j < frames; ++j) {
        int32_t v = value(j);
        if (stereo) v = (v + value(frames + j)) >> 1;
        const int32_t delta = v - previous;
        previous = v;
        if (sixteenBit) {
            out[2 * j] = uint8_t(delta);
            out[2 * j + 1] = uint8_t(uint32_t(delta) >> 8);
        } else {
            out[j] = uint8_t(delta);
        }
    }
    return out;
}

// An instrument without a sample on the instrument list, AdLib ones marked.
void listSilentInstrument(uint16_t index, bool adlib) {
    if (index >= screenRows - 11) putText(49, uint8_t(screenRows - 2), "[not all ins displayed]");
    if (index >= screenRows - 10) return;
    const uint8_t row = uint8_t(index + FirstInstrumentRow);
    putNumber2(0, row, int16_t(index + 1));
    putChars(3, row, instrumentTable[index].name, sizeof instrumentTable[index].name);
    if (adlib) putTextAttr(26, row, "[AdLib]", AdlibAttribute);
}

void loadInstrument(const Image& file, uint16_t index, uint32_t offset, bool isUnsigned) {
    Instrument& instrument = instrumentTable[index];
    std::memset(&instrument, 0, sizeof(Instrument));
    // Pointer 0 leads to the song header: an instrument not stored.
    if (offset == 0) return;
    const uint8_t* h = file.bytes + offset;
    std::memcpy(instrument.name, h + 48, sizeof instrument.name);
    const uint8_t type = h[0];
    const uint8_t flags = h[31];
    const bool sixteenBit = flags & 4;
    const bool stereo = flags & 2;
    uint32_t frames = dword(h + 16);
    // Packed (ADPCM) data is not played.
    if (type != 1 || h[30] != 0 || frames == 0) {
        listSilentInstrument(index, type >= 2);
        return;
    }
    const uint32_t dataOffset = ((uint32_t(h[13]) << 16) | word(h + 14)) * 16;
    if (dataOffset > file.size) abortProgram("S3M format error #4 (sample data past the end of the file)", 0, 1);
    // A file cut short inside the data shortens the sample to what is there.
    const uint32_t frameBytes = (sixteenBit ? 2u : 1u) * (stereo ? 2u : 1u);
    const uint32_t available = (file.size - dataOffset) / frameBytes;
    if (frames > available) frames = available;
    if (frames == 0) {
        listSilentInstrument(index, false);
        return;
    }

    instrument.sampleCount = 1;
    instrument.details = static_cast<InstrumentDetails*>(allocBlock(sizeof(InstrumentDetails)));
    std::memset(instrument.details, 0, sizeof(InstrumentDetails));
    instrument.details->sampleHeaderSize = SampleHeaderBytes;
    Sample* sample = static_cast<Sample*>(allocBlock(sizeof(Sample)));
    std::memset(sample, 0, sizeof(Sample));
    instrument.details->firstSample = sample;

    const uint32_t bytesPerFrame = sixteenBit ? 2 : 1;
    uint32_t loopStart = dword(h + 20);
    uint32_t loopEnd = dword(h + 24);
    if (loopEnd > frames) loopEnd = frames;
    const bool looped = (flags & 1) && loopStart < loopEnd;
    sample->length = frames * bytesPerFrame;
    sample->loopStart = looped ? loopStart * bytesPerFrame : 0;
    sample->loopLength = looped ? (loopEnd - loopStart) * bytesPerFrame : 0;
    sample->volume = h[28] > 64 ? 64 : h[28];
    sample->type = uint8_t((looped ? 1 : 0) | (sixteenBit ? 0x10 : 0));
    sample->panning = Centre;
    s3mPitchOf(dword(h + 32), sample->relativeNote, sample->finetune);
    std::memcpy(sample->name, h + 1, 12);
    sample->next = nullptr;

    sample->data = convertSample(file.bytes + dataOffset, frames, sixteenBit, stereo, isUnsigned);
    downloadSample(index, sample);
    freeBlock(sample->data);
    sample->data = nullptr;
}

}  // namespace

uint16_t patternEntries(const Song& song, uint16_t storedPatterns) {
    uint16_t entries = storedPatterns;
    for (uint16_t i = 0; i < song.songLength; ++i) {
        if (song.orders[i] >= entries) entries = uint16_t(song.orders[i] + 1);
    }
    return entries == 0 ? 1 : entries;
}

// The order list as it plays: 254 entries are left out and 255 ends it.
// fileToPlayed maps a file position (a B command's target) to the position
// that plays in its place: the next entry kept, or 0 past the end.
uint16_t readPlayedOrders(const uint8_t* orders, uint16_t count, uint8_t* fileToPlayed) {
    int16_t playedAt[OrderEntries];
    uint16_t played = 0;
    uint16_t listed = count < OrderEntries ? count : OrderEntries;
    for (uint16_t i = 0; i < count; ++i) {
        if (orders[i] == OrderEnd) {
            if (i < listed) listed = i;
            break;
        }
        const bool kept = orders[i] != OrderSkip && played < OrderEntries;
        if (i < OrderEntries) playedAt[i] = kept ? int16_t(played) : int16_t(-1);
        if (kept) currentSong->orders[played++] = orders[i];
    }
    int16_t next = -1;
    for (int32_t i = OrderEntries - 1; i >= 0; --i) {
        if (i >= listed) {
            fileToPlayed[i] = 0;
            continue;
        }
        if (playedAt[i] >= 0) next = playedAt[i];
        fileToPlayed[i] = uint8_t(next < 0 ? 0 : next);
    }
    return played;
}

// C-4 at c2Speed Hz is 12 x log2(c2Speed / 8363) semitones from the XM
// reference: the nearest semitone becomes the relative note, the rest the
// fine tune in 1/128 semitones.
void s3mPitchOf(uint32_t c2Speed, int8_t& relativeNote, int8_t& finetune) {
    if (c2Speed == 0) c2Speed = BaseSpeed;
    const double semitones = 12.0 * std::log2(double(c2Speed) / BaseSpeed);
    double whole = std::floor(semitones + 0.5);
    if (whole > 95) whole = 95;
    if (whole < -96) whole = -96;
    double fine = std::floor((semitones - whole) * 128.0 + 0.5);
    if (fine > 127) fine = 127;
    if (fine < -128) fine = -128;
    relativeNote = int8_t(whole);
    finetune = int8_t(fine);
}

uint16_t loadS3mFile(const char* path) {
    uint16_t handle = 0;
    if (!dosOpen(path, handle)) abortProgram("Couldn't open file #4", 0, 1);
    const Image file = readWholeFile(handle);
    dosClose(handle);
    const uint8_t* h = file.bytes;
    if (file.size < HeaderBytes) abortProgram("S3M format error #1 (header past the end of the file)", 0, 1);
    const uint16_t orderCount = word(h + 32);
    const uint16_t instrumentCount = word(h + 34);
    const uint16_t storedPatterns = word(h + 36);
    const bool panTable = h[53] == PanTableMark;
    const uint32_t pointers = HeaderBytes + orderCount;
    const uint32_t tableEnd = pointers + 2u * instrumentCount + 2u * storedPatterns + (panTable ? 32u : 0u);
    if (tableEnd > file.size) abortProgram("S3M format error #1 (header past the end of the file)", 0, 1);
    if (instrumentCount > MaxInstruments) abortProgram(TablesFull, 0, 1);

    currentSong = static_cast<Song*>(allocBlock(sizeof(Song)));
    std::memset(currentSong, 0, sizeof(Song));
    patternTable = nullptr;
    instrumentTable = nullptr;
    Song& song = *currentSong;
    fillText(song.idText, sizeof song.idText, "S3M");
    std::memcpy(song.songName, h, sizeof song.songName);
    song.idMarker = S3mMarker;
    char tracker[32];
    fillText(song.trackerName, sizeof song.trackerName, s3mTrackerName(word(h + 40), tracker, sizeof tracker));
    song.formatVersion = word(h + 40);
    song.headerFlags = word(h + 38);
    song.restartPosition = 0xFFFF;
    song.initialSpeed = h[49] == 0 || h[49] == 255 ? 6 : h[49];
    song.initialBpm = h[50] < 33 ? 125 : h[50];
    s3mInitialGlobalVolume = h[48] > 64 ? 64 : h[48];
    // Versions before 3.20 wrote 0 for a song at full volume.
    if (s3mInitialGlobalVolume == 0 && song.formatVersion < 0x1320) s3mInitialGlobalVolume = 64;

    // Pattern channels for the channels in use, in their order.
    uint8_t channelOf[S3mChannels];
    uint8_t adlib[S3mChannels] = {};
    uint16_t channels = 0;
    const bool stereo = h[51] & StereoBit;
    for (uint16_t k = 0; k < S3mChannels; ++k) {
        const uint8_t setting = h[64 + k];
        channelOf[k] = 0xFF;
        if ((setting & UnusedChannel) || setting >= 32) continue;
        uint8_t pan = !stereo ? Centre : setting < 8 ? Left : setting < FirstAdlibChannel ? Right : Centre;
        if (panTable) {
            const uint8_t entry = h[tableEnd - 32 + k];
            if (stereo && (entry & 0x20)) pan = uint8_t((entry & 0x0F) * 17);
        }
        adlib[channels] = setting >= FirstAdlibChannel;
        s3mChannelPans[channels] = pan;
        channelOf[k] = uint8_t(channels++);
    }
    // A song with no channel in use still plays its rows, silently.
    if (channels == 0) {
        channels = 1;
        s3mChannelPans[0] = Centre;
    }
    song.channelCount = channels;
    if (channels > 16) putText(49, 22, "[more than 16 channels]");

    uint8_t fileToPlayed[OrderEntries];
    song.songLength = readPlayedOrders(h + HeaderBytes, orderCount, fileToPlayed);
    const uint16_t entries = patternEntries(song, storedPatterns);
    if (uint32_t(entries) * sizeof(Pattern) > LargestBlock)
        abortProgram(TablesFull, 0, 1);
    song.patternCount = entries;

    // Every instrument header and pattern inside the file, before anything is made.
    const uint8_t* instrumentPointers = h + pointers;
    const uint8_t* patternPointers = instrumentPointers + 2 * instrumentCount;
    for (uint16_t i = 0; i < instrumentCount; ++i) {
        if (!fits(file, uint32_t(word(instrumentPointers + 2 * i)) * 16, InstrumentBytes))
            abortProgram("S3M format error #2 (instrument past the end of the file)", 0, 1);
    }
    for (uint16_t p = 0; p < storedPatterns; ++p) {
        const uint32_t offset = uint32_t(word(patternPointers + 2 * p)) * 16;
        if (offset == 0) continue;
        if (!fits(file, offset, 2) || !fits(file, offset, word(file.bytes + offset)))
            abortProgram("S3M format error #3 (pattern past the end of the file)", 0, 1);
    }

    patternTable = static_cast<Pattern*>(allocBlock(uint16_t(entries * sizeof(Pattern))));
    static_assert(uint32_t(Rows) * S3mChannels * sizeof(PatternCell) <= LargestBlock);
    for (uint16_t p = 0; p < entries; ++p) {
        makeEmptyPattern(p);
        const uint32_t offset = p < storedPatterns ? uint32_t(word(patternPointers + 2 * p)) * 16 : 0;
        if (offset == 0) continue;
        const uint16_t length = word(file.bytes + offset);
        if (length > 2) unpackPattern(p, file.bytes + offset + 2, length - 2u, channelOf, fileToPlayed, adlib);
    }

    // Before the first download, which tests ModFile.
    PlayerFlags = uint8_t(PlayerFlags & ~(DmpMode | ModFile));

    song.instrumentCount = instrumentCount;
    const bool isUnsigned = word(h + 42) == 2;
    // allocBlock takes no size 0: a song without instruments gets a table of one.
    const uint16_t tableEntries = instrumentCount == 0 ? 1 : instrumentCount;
    instrumentTable = static_cast<Instrument*>(allocBlock(uint16_t(tableEntries * sizeof(Instrument))));
    std::memset(instrumentTable, 0, tableEntries * sizeof(Instrument));
    for (uint16_t i = 0; i < instrumentCount; ++i) {
        loadInstrument(file, i, uint32_t(word(instrumentPointers + 2 * i)) * 16, isUnsigned);
    }
    freeBlock(file.bytes);
    return 0;
}
