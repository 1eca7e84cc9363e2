// Turning a module's samples into card samples, patches and programs.
#include "card/card.h"

#include <cstdio>
#include <cstring>

#include "driver/driver.h"
#include "pc/pc.h"
#include "screen/screen.h"
#include "song/song.h"

uint8_t patchTemplate[66] = {
    0,   0,   127, 0,   0,   15,  131, 1,   32,  0,   3,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   11,  127, 127, 127, 127, 0,   0,   127, 0,   0,   0,   10,
    0,   64,  0,   0,   0,   0,   0,   0,   2,   0,   0,   127, 127, 0,   0,
};

uint8_t programTemplate[16] = {0, 255, 0, 7, 0, 127, 0, 35, 0, 127, 0, 35, 0, 127, 0, 35};

namespace {

constexpr uint16_t BlockBytes = 4096;
constexpr uint8_t FirstInstrumentRow = 9;
constexpr uint8_t MultiAttribute = 0x1E;

void sendSampleHeader(uint16_t number, const Sample& sample, bool sixteenBit) {
    const uint32_t length = sample.length;
    const uint32_t loopStart = sample.loopStart * 16;
    const uint32_t loopEnd = (sample.loopStart + sample.loopLength) * 16;
    const uint8_t loopType = sample.type & 3;
    // Loop type 3 has both loop bits set and is sent as a ping-pong loop.
    uint16_t flags = sixteenBit ? 0 : 2;
    if (loopType != 0) {
        flags |= 8;
    }
    if (loopType & 2) {
        flags |= 16;
    }
    const int32_t relativeNote = sample.relativeNote;
    const int16_t pitchOffset = int16_t(13110 - (relativeNote * 2048) / 12);

    hostCommand(SampleHeaderWrite);
    hostSend14(number);
    if (sixteenBit) {
        const uint32_t frames = length >> 1;
        hostSend28(frames + 16);
        hostSend28(0);
        hostSend28(loopStart >> 1);
        hostSend28(loopEnd >> 1);
        hostSend28(frames * 16 + 240);
    } else {
        hostSend28(length + 16);
        hostSend28(0);
        hostSend28(loopStart);
        hostSend28(loopEnd);
        hostSend28(length * 16 + 240);
    }
    hostSend21(pitchOffset);
    hostSend14(flags);
    hostAcknowledge();
}

void writeInstrumentRow(uint16_t index, const Sample& sample) {
    const uint8_t row = uint8_t(index + FirstInstrumentRow);
    const Instrument& instrument = instrumentTable[index];
    putNumber2(0, row, int16_t(index + 1));
    putChars(3, row, instrument.name, sizeof instrument.name);
    if (instrument.sampleCount > 1) {
        putTextAttr(26, row, "[Multi]", MultiAttribute);
        if (enhancedMode && !(PlayerFlags & ModFile)) {
            // How many of its samples play from programs of their own: the
            // first and those downloaded so far (the first comes last).
            unsigned programs = 1;
            for (uint8_t k = 1; k < MappedSampleLimit; ++k) programs += samplePrograms[index][k] != NoSampleProgram;
            char text[16];
            std::snprintf(text, sizeof text, "%u program%s", programs, programs == 1 ? "" : "s");
            putText(34, row, text);
        }
    } else if (sample.name[0] != 0) {
        putChars(26, row, sample.name, sizeof sample.name);
    }
}

// Claims the card memory, erases the old card samples, and sends the header
// and the decoded data of one card sample.
void sendSample(uint16_t number, uint16_t alsoErased, Sample* sample, bool sixteenBit) {
    const uint32_t length = sample->length;
    if (sixteenBit) {
        claimCardMemory(length + 32);
        eraseCardSample(number);
        eraseCardSample(alsoErased);
        sendSampleHeader(number, *sample, true);

        uint8_t* decoded = static_cast<uint8_t*>(allocHuge(length + 64));
        const uint8_t* source = sample->data;
        const uint32_t words = length >> 1;
        uint16_t value = 0;
        for (uint32_t j = 0; j < words; ++j) {
            value = uint16_t(value + (source[2 * j] | (source[2 * j + 1] << 8)));
            decoded[2 * j] = uint8_t(value);
            decoded[2 * j + 1] = uint8_t(value >> 8);
        }
        for (uint32_t j = 2 * words; j < 2 * words + 64; ++j) {
            decoded[j] = 0;
        }
        uploadBlocks(decoded, length + 32);
        freeBlock(decoded);
    } else {
        claimCardMemory(length + 16);
        eraseCardSample(number);
        eraseCardSample(alsoErased);
        sendSampleHeader(number, *sample, false);

        uint8_t* data = sample->data;
        if (!(PlayerFlags & ModFile)) {
            uint8_t value = 0;
            for (uint32_t j = 0; j < length; ++j) {
                value = uint8_t(value + data[j]);
                data[j] = value;
            }
        }
        for (uint32_t j = length; j < length + 31; ++j) {
            data[j] = 0;
        }
        uploadBlocks(data, length + 16);
    }
}

// The chain position of a sample in its instrument, or MappedSampleLimit when
// it is not among the first that many.
uint8_t chainIndex(uint16_t index, const Sample* sample) {
    const InstrumentDetails* details = instrumentTable[index].details;
    uint8_t k = 0;
    for (const Sample* s = details ? details->firstSample : nullptr; s != nullptr && k < MappedSampleLimit;
         s = s->next, ++k) {
        if (s == sample) return k;
    }
    return MappedSampleLimit;
}

// In the enhanced mode a sample after an instrument's first, when the note
// map names it, becomes a card sample, patch and program of its own, taken
// after the channels' own objects while the card has numbers left. False
// when the sample goes the usual way (into the instrument's card sample,
// which its first sample takes over at the end).
bool downloadOwnSample(uint16_t index, Sample* sample, bool sixteenBit) {
    if (!enhancedMode || (PlayerFlags & ModFile)) return false;
    const uint8_t k = chainIndex(index, sample);
    if (k == 0 || k >= MappedSampleLimit) return false;
    const uint8_t* noteMap = instrumentTable[index].details->rest;
    bool mapped = false;
    for (uint8_t note = 0; note < 96 && !mapped; ++note) mapped = noteMap[note] == k;
    if (!mapped) return false;
    const uint32_t program = uint32_t(currentSong->instrumentCount) + currentSong->channelCount + ownSampleCount;
    const uint32_t number = program + 8;
    if (program >= CardProgramCount || number >= CardSampleCount) return false;

    sendSample(uint16_t(number), uint16_t(number), sample, sixteenBit);
    downloadPatch(uint16_t(program), uint16_t(number));
    downloadProgram(uint16_t(program), uint16_t(program));
    samplePrograms[index][k] = uint8_t(program);
    ++ownSampleCount;
    return true;
}

}  // namespace

uint8_t samplePrograms[256][MappedSampleLimit];
uint16_t ownSampleCount = 0;

void clearSamplePrograms() {
    std::memset(samplePrograms, NoSampleProgram, sizeof samplePrograms);
    ownSampleCount = 0;
}

uint16_t ownSamplesBase() { return uint16_t(currentSong->instrumentCount + currentSong->channelCount + 8); }

void downloadSample(uint16_t index, Sample* sample) {
    const bool listed = index < screenRows - 10;
    const bool sixteenBit = !(PlayerFlags & ModFile) && (sample->type & 0x10);
    if (downloadOwnSample(index, sample, sixteenBit)) return;
    if (listed) {
        writeInstrumentRow(index, *sample);
    }
    const uint16_t number = index + 8;
    const uint16_t channelAlias = currentSong->instrumentCount + index + 8;

    if (sixteenBit && listed) {
        putText(25, uint8_t(index + FirstInstrumentRow), "6");
    }
    sendSample(number, channelAlias, sample, sixteenBit);

    downloadPatch(index, number);
    downloadProgram(index, index);
    if (index >= screenRows - 11) {
        putText(49, uint8_t(screenRows - 2), "[not all ins displayed]");
    }
}

void uploadBlocks(const uint8_t* data, uint32_t total) {
    uint32_t done = 0;
    do {
        hostCommand(SampleBlockWrite);
        hostAcknowledge();
        const uint32_t remaining = total - done;
        if (remaining > BlockBytes) {
            uploadWords(data + done, BlockBytes);
            hostAcknowledge();
            done += BlockBytes;
        } else {
            // The rounding reads into the zero padding after the sample data.
            uploadWords(data + done, uint16_t((remaining + 15) & 0x1FF0));
            hostAcknowledge();
            done = total;
        }
    } while (done != total);
}

void uploadWords(const uint8_t* data, uint16_t count) {
    uint16_t words[BlockBytes / 2];
    const uint16_t wordCount = count / 2;
    for (uint16_t j = 0; j < wordCount; ++j) {
        words[j] = uint16_t(data[2 * j] | (data[2 * j + 1] << 8));
    }
    if (wordCount > 1) {
        outPortWords(cardInfo.PortBase + BlockDataPort, words, wordCount - 1);
    }
    outPortWord(cardInfo.PortBase + BlockEndPort, words[wordCount - 1]);
}

void claimCardMemory(uint32_t bytes) {
    cardInfo.usedMemory += (bytes + 63) & ~uint32_t(31);
    if (cardInfo.freeMemory < cardInfo.usedMemory) {
        abortProgram("Not enough free memory on card\r\n", 0, 0);
    }
}

void downloadPatch(uint16_t patch, uint16_t sample) {
    patchTemplate[4] = sample & 0xFF;
    patchTemplate[5] = uint8_t((patchTemplate[5] & 0x0F) | ((sample & 0x100) >> 4));
    hostCommand(PatchWrite);
    hostSend14(patch);
    for (const uint8_t byte : patchTemplate) {
        hostSend14(byte);
    }
    hostAcknowledge();
    patchTemplate[5] &= 0x0F;
}

void downloadProgram(uint16_t program, uint16_t patch) {
    programTemplate[0] = patch & 0xFF;
    hostCommand(ProgramWrite);
    hostSend7(program);
    for (const uint8_t byte : programTemplate) {
        hostSend14(byte);
    }
    hostAcknowledge();
}

// With 253 or more instruments the channel alias numbers that the download
// and the song's end erase reach past the card's samples: there is nothing
// there to erase, and the card would refuse the number.
void eraseCardSample(uint16_t number) {
    if (number >= CardSamples) return;
    hostCommand(SampleErase);
    hostSend14(number);
    hostAcknowledge();
}
