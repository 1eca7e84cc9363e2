// The host interface at +2 (data) and +3 (status), and the block ports +4
// and +6: command bytes, their data bytes, replies and error replies.
#include "maui/impl.h"

namespace maui {

namespace {

constexpr uint8_t StatusIdle = 0x20;
constexpr uint8_t StatusReply = 0x22;
constexpr uint8_t ErrorMarker = 0xFF;
constexpr uint8_t VolumeWriteCommand = 0x89;
constexpr uint8_t BlockWriteCommand = 0x81;

// Data bytes after each command byte; -1 for a byte the card does not know.
// VolumeWrite takes one and maybe a second (see hostStatus).
int dataLength(uint8_t command) {
    switch (command) {
    case 0x80: return 2 + 5 * 4 + 3 + 2;  // SampleHeaderWrite
    case 0x81: return 0;                  // SampleBlockWrite
    case 0x83: return 2 + 2 + 4 * 4 + 3 + 2;  // SampleAliasWrite
    case 0x84: return 2;                  // SampleErase
    case 0x85: return 0;                  // FreeMemoryRead
    case 0x86: return 2 + 66 * 2;         // PatchWrite
    case 0x87: return 1 + 16 * 2;         // ProgramWrite
    case 0x89: return 1;                  // VolumeWrite
    case 0x92: return 0;                  // VolumeRead
    case 0x9B: return 1;                  // ChannelPrepare
    case 0x9F: return 0;                  // FirmwareVersionRead
    case 0xA2: return 1;                  // SpecialChannelPrepare
    case 0xA6: return 2;                  // CardPrepare
    case 0xB3: return 2;                  // SpecialChannelRelease
    case 0xB6: return 0;                  // ChannelProgramsRead
    case 0xCF: return 0;                  // HardwareVersionRead
    default: return -1;
    }
}

}  // namespace

uint8_t Card::Impl::hostStatus() {
    if (slowLeft > 0) {
        --slowLeft;
        return HostStatusBusy;
    }
    if (!reply.empty()) return StatusReply;
    // A VolumeWrite with one data byte is carried out once the host has
    // polled long enough without sending the second.
    if (volumeWaiting && ++volumeWaitReads >= VolumeWriteWaitReads) {
        finishCommand();
        return hostStatus();
    }
    return StatusIdle;
}

uint8_t Card::Impl::hostReadData() {
    slowLeft = faults.slowReads;
    if (!reply.empty()) {
        replyLatch = reply.front();
        reply.pop_front();
    }
    return replyLatch;
}

void Card::Impl::hostWriteData(uint8_t value) {
    slowLeft = faults.slowReads;
    // A byte written over an unread reply starts afresh; the reply is lost.
    reply.clear();
    if (commandOpen) {
        if (value & 0x80) {
            commandOpen = false;
            volumeWaiting = false;
            fail(ErrorCommandInData);
            return;
        }
        data.push_back(value);
        current().data.push_back(value);
        if (command == VolumeWriteCommand && data.size() == 1) {
            volumeWaiting = true;
            volumeWaitReads = 0;
        } else if (data.size() >= dataNeeded) {
            finishCommand();
        }
        return;
    }
    if (!(value & 0x80)) {
        ++view.strayHostBytes;
        return;
    }
    HostCommandRecord record;
    record.clock = pc::clock();
    record.command = value;
    if (settings.trafficLog) {
        view.hostCommands.push_back(record);
        dropOldestHalf(view.hostCommands, CommandLogBound);
        currentRecord = view.hostCommands.size() - 1;
    } else {
        unlogged = record;
    }
    command = value;
    data.clear();
    int length = dataLength(value);
    if (length < 0) {
        current().complete = true;
        fail(ErrorUnknownCommand);
        return;
    }
    commandOpen = true;
    dataNeeded = size_t(length);
    if (dataNeeded == 0) finishCommand();
}

void Card::Impl::finishCommand() {
    catchUp();
    commandOpen = false;
    volumeWaiting = false;
    current().complete = true;
    if (faults.error[command] >= 0) {
        fail(uint8_t(faults.error[command]));
        return;
    }
    std::vector<uint8_t> out;
    uint8_t code = execute(command, data, out);
    if (faults.silent[command]) return;
    if (code != 0)
        fail(code);
    else
        answer(out);
}

void Card::Impl::answer(const std::vector<uint8_t>& bytes) {
    reply.assign(bytes.begin(), bytes.end());
    current().answered = true;
    slowLeft = faults.slowReads;
}

void Card::Impl::fail(uint8_t code) {
    reply = {ErrorMarker, code};
    HostCommandRecord& record = current();
    record.answered = true;
    record.error = true;
    record.errorCode = code;
    slowLeft = faults.slowReads;
}

void Card::Impl::blockWord(uint16_t offset, uint16_t word) {
    if (!blockOpen) return;  // words outside a block are dropped
    // New data changes the sound only of voices that play it.
    if (fillSample >= 0 && waves[size_t(fillSample)].use_count() > 1) catchUp();
    if (settings.trafficLog) blockWords.push_back(word);
    fillWords(&word, 1);
    if (offset != 6) return;
    blockOpen = false;
    if (settings.trafficLog) {
        BlockRecord record;
        record.clock = pc::clock();
        record.sample = fillSample;
        record.words = std::move(blockWords);
        blockWords.clear();
        view.blocks.push_back(std::move(record));
        dropOldestHalf(view.blocks, BlockLogBound);
    }
    if (faults.silent[BlockWriteCommand]) return;
    reply = {Acknowledge};
    slowLeft = faults.slowReads;
}

}  // namespace maui
