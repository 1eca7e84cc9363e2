// The far heap, kept against the machine's budget.
#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "pc/machine_state.h"

namespace {
constexpr uint32_t LargeBlock = 64u << 10;
}

void* farAlloc(uint32_t size) {
    pc::detail::Machine& m = pc::detail::machine();
    if (size == 0 || size > m.settings.heapBudget - m.heapInUse) return nullptr;
    if (m.allocationsToFail > 0) {
        --m.allocationsToFail;
        return nullptr;
    }
    void* block = std::malloc(size);
    if (!block) return nullptr;
    // Zero-filled so that a run never depends on what the host left in memory.
    std::memset(block, 0, size);
    m.heapBlocks.emplace(block, size);
    m.heapInUse += size;
    if (m.heapInUse > m.heapPeak) m.heapPeak = m.heapInUse;
    return block;
}

void farFree(void* block) {
    pc::detail::Machine& m = pc::detail::machine();
    const auto found = m.heapBlocks.find(block);
    if (found == m.heapBlocks.end()) return;  // not a block of this heap
    m.heapInUse -= found->second;
    const uint32_t size = found->second;
    m.heapBlocks.erase(found);
    std::free(block);
    // A module's sample data is loaded one sample at a time into a large
    // block; the host's allocator would keep the freed space as its own.
    if (size >= LargeBlock) malloc_trim(0);
}

uint32_t farCoreLeft() {
    const pc::detail::Machine& m = pc::detail::machine();
    return m.settings.heapBudget - m.heapInUse;
}

namespace pc {

uint32_t heapInUse() { return detail::machine().heapInUse; }
uint32_t heapPeak() { return detail::machine().heapPeak; }
void failNextAllocations(uint32_t count) { detail::machine().allocationsToFail = count; }

}  // namespace pc
