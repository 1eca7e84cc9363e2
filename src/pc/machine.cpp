// Power on, the program's run and its exit.
#include <cstdio>
#include <cstdlib>

#include "pc/machine_state.h"

namespace pc::detail {

namespace {
// Owns the machine; currentMachine and activeCore only point into it, so powerOn has to move them
// along with it.
std::unique_ptr<Machine> current;
}

Machine* currentMachine = nullptr;

namespace {
// The inline port calls and idle() in pc.h dereference activeCore without a null test, so it
// points here while no machine is on.
Core noMachine;
}
Core* activeCore = &noMachine;

Machine& powerOnDefault() {
    powerOn(Settings{});
    return *currentMachine;
}

Machine::~Machine() {
    // Frees the far blocks the program never gave back; pointers from farAlloc do not outlive
    // their machine.
    for (auto& block : heapBlocks) std::free(block.first);
}

}  // namespace pc::detail

namespace pc {

using detail::Machine;

void powerOn(const Settings& settings) {
    // The old machine goes first, so its heap is given back before the new one's.
    detail::currentMachine = nullptr;
    detail::activeCore = &detail::noMachine;
    detail::current.reset();
    auto m = std::make_unique<Machine>();
    m->settings = settings;
    m->realStart = std::chrono::steady_clock::now();
    for (uint16_t port = 0x20; port <= 0x21; ++port) m->ports.set(port, &m->pic);
    for (uint16_t port = 0x40; port <= 0x43; ++port) m->ports.set(port, &m->pit);
    for (uint16_t port = 0x3C0; port <= 0x3DF; ++port) m->ports.set(port, &m->vga);
    m->portSlots = m->ports.slot.data();
    // Compares the port table's entries with this machine's own devices, so the ports must be
    // mapped first.
    detail::refreshShortWays(*m);
    detail::refreshPlainIdle(*m);
    m->vectors.fill(nullptr);
    m->vectors[8] = detail::biosTimerHandler;
    m->consoleSink = [](const std::string& text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    };
    detail::powerOnVideo(*m);
    detail::refreshHostDue(*m);
    // Published only once set up: until here machine() would find no current machine and power on
    // a default one, which is why the helpers above take *m.
    detail::current = std::move(m);
    detail::currentMachine = detail::current.get();
    detail::activeCore = detail::currentMachine;
}

const Settings& settings() { return detail::machine().settings; }

int runProgram(int (*entry)(int, char**), int argc, char** argv) {
    try {
        return entry(argc, argv);
    } catch (const ProgramExit& exit) {
        return exit.code;
    }
}

}  // namespace pc

// Unwinds the program's frames, running their destructors, up to the catch in runProgram, which
// returns the code.
void programExit(int code) { throw pc::ProgramExit{code}; }
