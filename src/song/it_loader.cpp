// The Impulse Tracker loader: the whole file is read into memory, every
// pointer and length is checked against its size before it is followed, and
// the song goes into the same records the S3M loader fills. The model's
// instruments are the file's samples; the file's instruments keep their own
// records (note-sample table, fadeout, new-note actions, envelopes).
#include <cstring>

#include "card/card.h"
#include "driver/driver.h"
#include "pc/pc.h"
#include "screen/screen.h"
#include "song/file_read.h"
#include "song/song.h"

// Loads in two passes over one file image: the first checks table, header and pattern ranges and
// notes which channels the patterns use, the second allocates the song and fills it. The globals
// here carry what the shared song records have no place for, and each load rewrites them. The
// second pass follows offsets without checking them again, so a new pointer or field needs its
// check in the first pass.
ItInstrumentRecord itInstruments[ItMostInstruments];
uint16_t itInstrumentCount = 0;
// Raw bytes without a terminating zero; a long message fills the whole array, so readers must go
// by itMessageLength.
char itMessage[ItMessageBytes];
uint16_t itMessageLength = 0;
// Indexed by sample number from 1, hence the extra entry; loadSample writes the sample at index to
// index + 1.
uint8_t itSampleGlobal[ItMostInstruments + 1];
uint8_t itSamplePan[ItMostInstruments + 1];
// Indexed by played channel, not by file channel: disabled and unused file channels take no entry.
uint8_t itChannelVolumes[PlayedChannels];

namespace {

constexpr uint32_t HeaderBytes = 0xC0;
constexpr uint16_t MessageAttached = 1;
constexpr uint32_t SampleHeaderLength = 0x50;
// Reaches exactly to the end of the third envelope: 0x1D4 plus 82 bytes is 0x226, so one range
// check covers every read in readInstrument.
constexpr uint32_t InstrumentLength = 0x226;
constexpr uint32_t OldInstrumentLength = 0x130 + 240;
constexpr uint16_t OrderEntries = 256;
constexpr uint16_t FileChannels = 64;
constexpr uint16_t MostRows = 200;
constexpr uint8_t CommandB = 2;
constexpr uint8_t DisabledChannel = 128;
constexpr uint8_t SurroundChannel = 100;
constexpr uint8_t Centre = 128;
// Lies outside the valid pans 0..64, so it can share a byte with them as the mark for no pan of
// its own.
constexpr uint8_t NoPan = 0x80;
// C-5 in the file is the model's C-4 (48): the same C5 speed plays it.
constexpr uint8_t NoteShift = 12;
constexpr uint8_t LowestNote = NoteShift;
constexpr uint8_t HighestNote = NoteShift + 95;
constexpr const char* HeaderShort = "IT format error #1 (header past the end of the file)";
constexpr const char* SampleShort = "IT format error #2 (sample past the end of the file)";
constexpr const char* PatternShort = "IT format error #3 (pattern past the end of the file)";
constexpr const char* InstrumentShort = "IT format error #4 (instrument past the end of the file)";
constexpr const char* TablesFull = "IT format error #5 (more than the player's tables hold)";
// More frames than the card could ever hold: a damaged length.
constexpr uint32_t MostFrames = 0x1000000;

// Notes 0..119 (C-0 .. B-9) become the model's notes where it has them.
uint8_t noteOf(uint8_t stored) {
    // The two highest values are tested first because they would also pass the ItNotes test below
    // and turn into fades.
    if (stored == 255) return KeyOffNote;
    if (stored == 254) return NoteCutNote;
    if (stored >= ItNotes) return NoteFadeNote;
    // Stored notes 12..107 map to 0..95, so 60 becomes 48. A note outside that range is dropped,
    // not moved by octaves.
    if (stored < LowestNote || stored > HighestNote) return NoNote;
    return uint8_t(stored - NoteShift);
}

// Which file channels any pattern uses: the played channels are those of
// them the header enables.
void markUsedChannels(const uint8_t* data, uint32_t length, bool* used) {
    // Walks the packed rows just as unpackPattern does but keeps only the channel numbers. The
    // mask has to be remembered per channel, because a channel byte without bit 7 reuses the
    // previous one and the field sizes depend on it.
    uint8_t mask[FileChannels] = {};
    uint32_t at = 0;
    while (at < length) {
        const uint8_t what = data[at++];
        if (what == 0) continue;
        const uint8_t channel = uint8_t((what - 1) & 63);
        if (what & 0x80) {
            if (at >= length) return;
            mask[channel] = data[at++];
        }
        const uint8_t m = mask[channel];
        // Only the low four mask bits have bytes in the stream; the repeat bits add nothing. A
        // step past the end is harmless, since the loop condition stops before the next read.
        at += ((m & 1) ? 1u : 0u) + ((m & 2) ? 1u : 0u) + ((m & 4) ? 1u : 0u) + ((m & 8) ? 2u : 0u);
        used[channel] = true;
    }
}

// One pattern's packed rows: a channel byte (0 ends the row), a new mask
// when its bit 7 is set, then the fields the mask names; the upper four mask
// bits repeat the channel's last note, instrument, volume or command.
void unpackPattern(uint16_t p, const uint8_t* data, uint32_t length, uint16_t rows, const uint8_t* channelOf,
                   const uint8_t* fileToPlayed) {
    // Masks and remembered cells start fresh for each pattern, so a repeat bit before any stored
    // value yields an empty field.
    uint8_t mask[FileChannels] = {};
    PatternCell last[FileChannels];
    for (PatternCell& cell : last) cell = PatternCell{NoNote, 0, 0, 0, 0};
    uint32_t at = 0;
    uint16_t row = 0;
    // Stops at whichever ends first, the data or the rows. Rows not reached stay as
    // makeEmptyPattern left them, and the row limit keeps cellAt inside the pattern's cells.
    while (at < length && row < rows) {
        const uint8_t what = data[at++];
        if (what == 0) {
            ++row;
            continue;
        }
        const uint8_t channel = uint8_t((what - 1) & 63);
        if (what & 0x80) {
            if (at >= length) return;
            mask[channel] = data[at++];
        }
        const uint8_t m = mask[channel];
        const uint32_t need = ((m & 1) ? 1u : 0u) + ((m & 2) ? 1u : 0u) + ((m & 4) ? 1u : 0u) + ((m & 8) ? 2u : 0u);
        // Checks all fields of the entry at once, so the reads below need no checks of their own;
        // an entry cut short is dropped whole.
        if (need > length - at) return;
        PatternCell& memory = last[channel];
        PatternCell cell{NoNote, 0, 0, 0, 0};
        if (m & 1) memory.note = noteOf(data[at++]);
        if (m & 2) memory.instrument = data[at++];
        if (m & 4) {
            const uint8_t v = data[at++];
            // Shifted up by one so that 0 can mean no volume: a stored 0 becomes 1 and a stored 64
            // becomes 65. Values above 212 count as empty.
            memory.volume = v <= 212 ? uint8_t(v + 1) : 0;
        }
        if (m & 8) {
            memory.effect = data[at];
            memory.parameter = data[at + 1];
            // The jump target is an order position in the file and is translated to the played
            // list. Doing it as the value enters the memory means that a repeated command is not
            // translated twice.
            if (memory.effect == CommandB) memory.parameter = fileToPlayed[memory.parameter];
            at += 2;
        }
        // Bit 0 (value just read) and bit 4 (repeat the last one) both take the note from memory;
        // the other three pairs work alike.
        if (m & 0x11) cell.note = memory.note;
        if (m & 0x22) cell.instrument = memory.instrument;
        if (m & 0x44) cell.volume = memory.volume;
        if (m & 0x88) {
            cell.effect = memory.effect;
            cell.parameter = memory.parameter;
        }
        // A channel that is not played is still decoded in full, since its bytes must be passed
        // over to reach the next entry; only the store is skipped.
        if (channelOf[channel] != 0xFF) *cellAt(p, row, channelOf[channel]) = cell;
    }
}

// Needs currentSong->channelCount to be final, because it fixes the size of the block. The
// narrowing to 16 bits holds through the row limit and the static_assert in loadItFile.
void makeEmptyPattern(uint16_t p, uint16_t rows) {
    Pattern& pattern = patternTable[p];
    pattern = Pattern{};
    pattern.rowCount = rows;
    const uint32_t cells = uint32_t(rows) * currentSong->channelCount;
    pattern.cells = static_cast<PatternCell*>(allocBlock(uint16_t(cells * sizeof(PatternCell))));
    for (uint32_t i = 0; i < cells; ++i) pattern.cells[i] = PatternCell{NoNote, 0, 0, 0, 0};
}

// The values as the download takes them: delta-coded 8-bit bytes or
// little-endian 16-bit words.
uint8_t* deltaCoded(const int16_t* values, uint32_t frames, bool sixteenBit) {
    // The caller owns the returned block, which has 32 zero bytes after the data.
    const uint32_t bytes = frames * (sixteenBit ? 2u : 1u);
    uint8_t* out = static_cast<uint8_t*>(allocHuge(bytes + 32));
    std::memset(out + bytes, 0, 32);
    int32_t previous = 0;
    for (uint32_t j = 0; j < frames; ++j) {
        const int32_t delta = values[j] - previous;
        previous = values[j];
        // Differences are cut to the sample width and rely on wrap-around when summed: from 100 to
        // -100 the delta is -200, stored as the byte 56, and 100 + 56 = 156 is -100 again in eight
        // bits.
        if (sixteenBit) {
            out[2 * j] = uint8_t(delta);
            out[2 * j + 1] = uint8_t(uint32_t(delta) >> 8);
        } else {
            out[j] = uint8_t(delta);
        }
    }
    return out;
}

// Reads frames values of one channel at data, into out filled with zeros: a
// compressed stream that is damaged or cut short leaves the values after the
// damage silent. False when the stream is.
bool readValues(const FileImage& file, uint32_t& at, uint32_t frames, bool sixteenBit, bool compressed,
                bool it215, bool isSigned, bool delta, int16_t* out) {
    if (compressed) {
        uint32_t used = 0;
        // On failure the position is not moved, so the caller must not go on to read a second
        // channel from it.
        if (!decompressItSample(file.bytes + at, file.size - at, frames, sixteenBit, it215, out, &used))
            return false;
        at += used;
        return true;
    }
    const uint32_t bytes = frames * (sixteenBit ? 2u : 1u);
    int32_t running = 0;
    for (uint32_t j = 0; j < frames; ++j) {
        int32_t v = sixteenBit ? int32_t(word(file.bytes + at + 2 * j)) : int32_t(file.bytes[at + j]);
        if (sixteenBit) {
            // Unsigned data is centred on zero: the word 32768 and, below, the byte 128 both
            // become 0.
            v = isSigned ? int32_t(int16_t(uint16_t(v))) : v - 32768;
        } else {
            v = isSigned ? int32_t(int8_t(uint8_t(v))) : v - 128;
        }
        if (delta) {
            running += v;
            // The running sum is cut to the sample width after each step, so deltas that wrap
            // around decode properly.
            v = sixteenBit ? int32_t(int16_t(uint16_t(running))) : int32_t(int8_t(uint8_t(running)));
        }
        out[j] = int16_t(v);
    }
    at += bytes;
    return true;
}

// Index 0 goes to row 9; with 50 screen rows the last one listed is index 39 on row 48. The limit
// matters because the screen writers do not clip.
void listSilentSample(uint16_t index) {
    if (index >= screenRows - 11) putText(49, uint8_t(screenRows - 2), "[not all ins displayed]");
    if (index >= screenRows - 10) return;
    const uint8_t row = uint8_t(index + 9);
    putNumber2(0, row, int16_t(index + 1));
    putChars(3, row, instrumentTable[index].name, sizeof instrumentTable[index].name);
}

// A sample: the model has one loop, so a sample with a sustain loop plays
// that loop (the note is held for most of its sounding), else its loop.
void loadSample(const FileImage& file, uint16_t index, uint32_t offset) {
    // The entry is cleared before anything can return, so a sample that is not stored or has no
    // data ends up with a sample count of 0 and null details.
    Instrument& instrument = instrumentTable[index];
    std::memset(&instrument, 0, sizeof(Instrument));
    // Pointer 0 leads to the song header: a sample not stored.
    if (offset == 0) return;
    const uint8_t* h = file.bytes + offset;
    std::memcpy(instrument.name, h + 0x14, sizeof instrument.name);
    const uint8_t flags = h[0x12];
    itSampleGlobal[index + 1] = h[0x11] > 64 ? 64 : h[0x11];
    // Bit 7 says whether the sample has a pan of its own. With it set, 0xA0 gives 32 and anything
    // above 64 is held at 64; without it the entry is NoPan.
    itSamplePan[index + 1] = (h[0x2F] & 0x80) ? uint8_t(h[0x2F] & 0x7F) > 64 ? 64 : uint8_t(h[0x2F] & 0x7F) : NoPan;
    uint32_t frames = dword(h + 0x30);
    const bool sixteenBit = flags & 2;
    const bool stereo = flags & 4;
    const bool compressed = flags & 8;
    const uint8_t convert = h[0x2E];
    uint32_t at = dword(h + 0x48);
    // The data position matters only when the header says there is data. Past this check file.size
    // - at cannot wrap for such a sample.
    if ((flags & 1) && frames != 0 && at > file.size) abortProgram(SampleShort, 0, 1);
    // A file cut short inside plain data shortens the sample to what is there.
    const uint32_t frameBytes = (sixteenBit ? 2u : 1u) * (stereo ? 2u : 1u);
    // With 1000 bytes left, a 16-bit stereo sample of 4 bytes a frame is cut to 250 frames. A
    // compressed sample is left alone, as its packed size says nothing about its frame count.
    if (!compressed && frames > (file.size - at) / frameBytes) frames = (file.size - at) / frameBytes;
    // The cap also keeps valueBytes within 32 bits: at most 0x1000000 frames of 4 bytes.
    if (frames > MostFrames) frames = MostFrames;
    if (!(flags & 1) || frames == 0) {
        listSilentSample(index);
        return;
    }

    const uint32_t valueBytes = frames * 2u * (stereo ? 2u : 1u);
    // Values are held as 16 bits whatever the file's width. For stereo the second channel follows
    // the first at values + frames.
    int16_t* values = static_cast<int16_t*>(allocHuge(valueBytes));
    // Must come before the reads: whatever a damaged stream does not supply is played from these
    // zeros.
    std::memset(values, 0, valueBytes);
    const bool it215 = convert & 4;
    const bool delta = (convert & 4) && !compressed;
    // The channels are stored one after the other, not interleaved. The first call moves at to the
    // start of the second channel, which is read only if the first succeeded.
    if (readValues(file, at, frames, sixteenBit, compressed, it215, convert & 1, delta, values) && stereo)
        readValues(file, at, frames, sixteenBit, compressed, it215, convert & 1, delta, values + frames);
    if (stereo) {
        // Mixed down to mono in place. The sum is formed as int, so two full-scale values do not
        // overflow before the halving.
        for (uint32_t j = 0; j < frames; ++j) values[j] = int16_t((values[j] + values[frames + j]) >> 1);
    }

    // One file sample becomes one model instrument holding a single Sample record.
    instrument.sampleCount = 1;
    instrument.details = static_cast<InstrumentDetails*>(allocBlock(sizeof(InstrumentDetails)));
    std::memset(instrument.details, 0, sizeof(InstrumentDetails));
    instrument.details->sampleHeaderSize = SampleHeaderBytes;
    Sample* sample = static_cast<Sample*>(allocBlock(sizeof(Sample)));
    std::memset(sample, 0, sizeof(Sample));
    instrument.details->firstSample = sample;

    const bool sustain = flags & 0x20;
    uint32_t loopStart = dword(h + (sustain ? 0x40 : 0x34));
    uint32_t loopEnd = dword(h + (sustain ? 0x44 : 0x38));
    const bool pingPong = flags & (sustain ? 0x80 : 0x40);
    // The end is clamped before the loop is judged, so an accepted loop lies inside the data. With
    // 1000 frames a loop 200..1200 becomes 200..1000, which is 1600 bytes in 16 bits; a start of
    // 1000 or more gives no loop.
    if (loopEnd > frames) loopEnd = frames;
    const bool looped = (flags & (sustain ? 0x20 : 0x10)) && loopStart < loopEnd;
    const uint32_t bytesPerFrame = sixteenBit ? 2 : 1;
    sample->length = frames * bytesPerFrame;
    sample->loopStart = looped ? loopStart * bytesPerFrame : 0;
    sample->loopLength = looped ? (loopEnd - loopStart) * bytesPerFrame : 0;
    sample->volume = h[0x13] > 64 ? 64 : h[0x13];
    // Low bits: 0 no loop, 1 forward, 2 ping-pong. 0x10 marks 16-bit data, for which length and
    // loop above are already in bytes.
    sample->type = uint8_t((looped ? (pingPong ? 2 : 1) : 0) | (sixteenBit ? 0x10 : 0));
    sample->panning = Centre;
    s3mPitchOf(dword(h + 0x3C), sample->relativeNote, sample->finetune);
    std::memcpy(sample->name, h + 4, 12);
    sample->next = nullptr;

    // The sample points at its data only for the duration of the download. Both working buffers
    // are freed here, and the pointer is cleared so that nothing later follows it.
    sample->data = deltaCoded(values, frames, sixteenBit);
    freeBlock(values);
    downloadSample(index, sample);
    freeBlock(sample->data);
    sample->data = nullptr;
}

void readEnvelope(const uint8_t* e, ItEnvelope& envelope) {
    envelope.flags = e[0];
    // The file's layout has room for 25 nodes of three bytes, a signed value and a tick word. All
    // are copied, and count tells how many are valid.
    envelope.count = e[1] > 25 ? 25 : e[1];
    envelope.loopStart = e[2];
    envelope.loopEnd = e[3];
    envelope.sustainStart = e[4];
    envelope.sustainEnd = e[5];
    for (uint8_t k = 0; k < 25; ++k) {
        envelope.value[k] = int8_t(e[6 + 3 * k]);
        envelope.tick[k] = word(e + 7 + 3 * k);
    }
    if (envelope.count == 0) envelope.flags = 0;
    // Loop ends are node indices, so with 5 nodes an end of 5 is already outside. Clearing the
    // flag bit (2 for the loop, 4 for sustain) switches off the bad loop and leaves the rest of
    // the envelope in use.
    if (envelope.loopEnd >= envelope.count || envelope.loopStart > envelope.loopEnd) envelope.flags &= ~2;
    if (envelope.sustainEnd >= envelope.count || envelope.sustainStart > envelope.sustainEnd) envelope.flags &= ~4;
}

// Returns the notes of the table that the model cannot play.
uint16_t readInstrument(const FileImage& file, uint16_t index, uint32_t offset, bool oldForm, uint16_t samples) {
    // Starts from zeros, so the old form, whose envelopes are not read, leaves all three with
    // their flags off.
    ItInstrumentRecord& r = itInstruments[index];
    std::memset(&r, 0, sizeof r);
    r.pan = NoPan;
    if (offset == 0) return 0;
    const uint8_t* h = file.bytes + offset;
    if (oldForm) {
        r.newNoteAction = h[0x1A];
        r.duplicateCheck = h[0x1B] ? 1 : 0;
        r.fadeout = uint16_t(word(h + 0x18) * 2);
        r.globalVolume = 128;
        r.pan = NoPan;
    } else {
        r.newNoteAction = h[0x11] & 3;
        r.duplicateCheck = h[0x12] & 3;
        r.duplicateAction = h[0x13] > 2 ? 0 : h[0x13];
        r.fadeout = word(h + 0x14);
        r.globalVolume = h[0x18] > 128 ? 128 : h[0x18];
        r.pan = (h[0x19] & 0x80) ? NoPan : uint8_t(h[0x19] > 64 ? 64 : h[0x19]);
        readEnvelope(h + 0x130, r.volumeEnvelope);
        readEnvelope(h + 0x182, r.panEnvelope);
        readEnvelope(h + 0x1D4, r.pitchEnvelope);
    }
    uint16_t dropped = 0;
    for (uint8_t n = 0; n < ItNotes; ++n) {
        const uint8_t note = h[0x40 + 2 * n];
        const uint8_t sample = h[0x41 + 2 * n];
        const bool playable = note >= LowestNote && note <= HighestNote;
        // The table has a note and sample pair for each of the ItNotes keys. A note value outside
        // the scale is replaced by the key itself.
        r.noteOf[n] = note < ItNotes ? note : n;
        // Sample 0 stands for none. A number above the file's sample count is cleared too, so that
        // the record names no sample beyond those loaded.
        r.sampleOf[n] = sample <= samples && playable ? sample : 0;
        // Counts only keys that lose a sample through their note; a sample number that is too high
        // is not counted.
        if (sample != 0 && !playable) ++dropped;
    }
    return dropped;
}

}  // namespace

uint16_t loadItFile(const char* path) {
    uint16_t handle = 0;
    if (!dosOpen(path, handle)) abortProgram("Couldn't open file #4", 0, 1);
    const FileImage file = readWholeFile(handle);
    dosClose(handle);
    const uint8_t* h = file.bytes;
    // Comes before the first field is read; everything up to 0xC0 may be used freely after it.
    if (file.size < HeaderBytes) abortProgram(HeaderShort, 0, 1);
    const uint16_t orderCount = word(h + 0x20);
    const uint16_t instrumentCount = word(h + 0x22);
    const uint16_t sampleCount = word(h + 0x24);
    const uint16_t storedPatterns = word(h + 0x26);
    // Orders take one byte each and the three pointer tables four bytes per entry, all directly
    // after the header. With this sum inside the file, the pointer tables can be read without
    // further checks.
    const uint32_t tableEnd = HeaderBytes + orderCount + 4u * (instrumentCount + sampleCount + storedPatterns);
    if (tableEnd > file.size) abortProgram(HeaderShort, 0, 1);
    if (sampleCount > ItMostInstruments || instrumentCount > ItMostInstruments) abortProgram(TablesFull, 0, 1);
    const uint16_t flags = word(h + 0x2C);
    const uint16_t createdWith = word(h + 0x28);
    const uint16_t compatibleWith = word(h + 0x2A);
    const bool instrumentsMode = (flags & ItInstruments) && instrumentCount != 0;

    const uint8_t* instrumentPointers = h + HeaderBytes + orderCount;
    const uint8_t* samplePointers = instrumentPointers + 4 * instrumentCount;
    const uint8_t* patternPointers = samplePointers + 4 * sampleCount;
    // Every part inside the file, before anything is made.
    const bool oldInstruments = compatibleWith < 0x200;
    // Instrument pointers are checked only when instruments are used; a song in sample mode loads
    // even if they are damaged.
    for (uint16_t i = 0; instrumentsMode && i < instrumentCount; ++i) {
        const uint32_t offset = dword(instrumentPointers + 4 * i);
        if (!fits(file, offset, oldInstruments ? OldInstrumentLength : InstrumentLength))
            abortProgram(InstrumentShort, 0, 1);
    }
    for (uint16_t i = 0; i < sampleCount; ++i) {
        if (!fits(file, dword(samplePointers + 4 * i), SampleHeaderLength)) abortProgram(SampleShort, 0, 1);
    }
    bool used[FileChannels] = {};
    for (uint16_t p = 0; p < storedPatterns; ++p) {
        const uint32_t offset = dword(patternPointers + 4 * p);
        if (offset == 0) continue;
        // The order of the two tests matters: the first proves that the length word can be read
        // and that offset + 8 does not wrap.
        if (!fits(file, offset, 8) || !fits(file, offset + 8, word(file.bytes + offset)))
            abortProgram(PatternShort, 0, 1);
        const uint16_t rows = word(file.bytes + offset + 2);
        if (rows == 0 || rows > MostRows) abortProgram(TablesFull, 0, 1);
        // All patterns must be scanned before the second pass, since the channels in use decide
        // the channel count and so the size of every pattern.
        markUsedChannels(file.bytes + offset + 8, word(file.bytes + offset), used);
    }

    currentSong = static_cast<Song*>(allocBlock(sizeof(Song)));
    std::memset(currentSong, 0, sizeof(Song));
    patternTable = nullptr;
    instrumentTable = nullptr;
    Song& song = *currentSong;
    fillText(song.idText, sizeof song.idText, "IT");
    std::memcpy(song.songName, h + 4, sizeof song.songName);
    song.idMarker = ItMarker;
    char tracker[32];
    fillText(song.trackerName, sizeof song.trackerName, itTrackerName(createdWith, compatibleWith, tracker, sizeof tracker));
    song.formatVersion = createdWith;
    song.headerFlags = flags;
    song.restartPosition = 0xFFFF;
    // A speed of 0 becomes 6 and a tempo below 32 becomes 125.
    song.initialSpeed = h[0x32] == 0 ? 6 : h[0x32];
    song.initialBpm = h[0x33] < 32 ? 125 : h[0x33];
    // Halves the file's 0..128 range to 0..64.
    s3mInitialGlobalVolume = uint8_t((h[0x30] > 128 ? 128 : h[0x30]) / 2);
    // The message is only shown: a length or offset past the file keeps what
    // the file holds of it.
    itMessageLength = 0;
    const uint32_t messageAt = dword(h + 0x38);
    // The offset test has to come first, or file.size - messageAt below would wrap.
    if ((word(h + 0x2E) & MessageAttached) && messageAt <= file.size) {
        uint32_t length = word(h + 0x36);
        if (length > ItMessageBytes) length = ItMessageBytes;
        if (length > file.size - messageAt) length = file.size - messageAt;
        std::memcpy(itMessage, h + messageAt, length);
        itMessageLength = uint16_t(length);
    }

    // Pattern channels for the enabled channels that patterns use, in order;
    // pans 0..64 (100 surround, played at the centre) spread by the separation.
    const uint8_t separation = h[0x34] > 128 ? 128 : h[0x34];
    uint8_t channelOf[FileChannels];
    uint16_t channels = 0;
    for (uint16_t k = 0; k < FileChannels; ++k) {
        const uint8_t setting = h[0x40 + k];
        // 0xFF marks a file channel that is not played; unpackPattern discards its cells.
        channelOf[k] = 0xFF;
        if ((setting & DisabledChannel) || !used[k]) continue;
        int32_t pan = setting == SurroundChannel || !(flags & ItStereo) ? 32 : (setting > 64 ? 64 : setting);
        // Separation pulls the pan towards 32: a setting of 0 with separation 64 gives 16, stored
        // as 64.
        pan = 32 + (pan - 32) * separation / 128;
        // Scales to 0..255 with 32 landing on 128, the centre; a hard right 64 would give 256 and
        // is held at 255.
        s3mChannelPans[channels] = uint8_t(pan * 4 > 255 ? 255 : pan * 4);
        itChannelVolumes[channels] = h[0x80 + k] > 64 ? 64 : h[0x80 + k];
        channelOf[k] = uint8_t(channels++);
    }
    // A song without any playable channel gets one empty channel, so that rows and cell blocks
    // never have size zero.
    if (channels == 0) {
        channels = 1;
        s3mChannelPans[0] = Centre;
        itChannelVolumes[0] = 64;
    }
    song.channelCount = channels;
    if (channels > 16) putText(49, 22, "[more than 16 channels]");

    uint8_t fileToPlayed[OrderEntries];
    // Fills fileToPlayed, which unpackPattern needs for its jump commands, so it has to run before
    // the patterns are unpacked.
    song.songLength = readPlayedOrders(h + HeaderBytes, orderCount, fileToPlayed);
    const uint16_t entries = patternEntries(song, storedPatterns);
    // Guards the narrowing to 16 bits in the allocation below.
    if (uint32_t(entries) * sizeof(Pattern) > 0xFFFF) abortProgram(TablesFull, 0, 1);
    song.patternCount = entries;

    patternTable = static_cast<Pattern*>(allocBlock(uint16_t(entries * sizeof(Pattern))));
    // Proves for the largest pattern, 200 rows of 64 channels, that makeEmptyPattern's 16-bit
    // block size cannot overflow.
    static_assert(uint32_t(MostRows) * FileChannels * sizeof(PatternCell) <= 0xFFFF);
    for (uint16_t p = 0; p < entries; ++p) {
        const uint32_t offset = p < storedPatterns ? dword(patternPointers + 4 * p) : 0;
        // An entry past the stored patterns, or one with pointer 0, becomes 64 empty rows.
        makeEmptyPattern(p, offset == 0 ? 64 : word(file.bytes + offset + 2));
        if (offset == 0) continue;
        unpackPattern(p, file.bytes + offset + 8, word(file.bytes + offset), patternTable[p].rowCount, channelOf,
                      fileToPlayed);
    }

    PlayerFlags = uint8_t(PlayerFlags & ~(DmpMode | ModFile));

    song.instrumentCount = sampleCount;
    // At least one entry, so that a song without samples still has a table to point at.
    const uint16_t tableEntries = sampleCount == 0 ? 1 : sampleCount;
    instrumentTable = static_cast<Instrument*>(allocBlock(uint16_t(tableEntries * sizeof(Instrument))));
    std::memset(instrumentTable, 0, tableEntries * sizeof(Instrument));
    // Defaults go in before the samples load, because loadSample overwrites them only for samples
    // that are stored; entry 0 keeps them.
    std::memset(itSampleGlobal, 64, sizeof itSampleGlobal);
    std::memset(itSamplePan, NoPan, sizeof itSamplePan);
    patchTemplate[MonoPatchByte] = uint8_t(patchTemplate[MonoPatchByte] & ~MonoPatchBit);
    for (uint16_t i = 0; i < sampleCount; ++i) loadSample(file, i, dword(samplePointers + 4 * i));

    // A count of 0 marks sample mode, and the loop below then reads no instruments.
    itInstrumentCount = instrumentsMode ? instrumentCount : 0;
    uint16_t dropped = 0;
    for (uint16_t i = 0; i < itInstrumentCount; ++i)
        dropped = uint16_t(dropped + readInstrument(file, i, dword(instrumentPointers + 4 * i), oldInstruments,
                                                    sampleCount));
    if (dropped != 0) putText(49, uint8_t(screenRows - 3), "[notes out of range]");
    // Only now may the image go: h and the three pointer tables all point into it.
    freeBlock(file.bytes);
    return 0;
}
