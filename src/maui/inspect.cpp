// The inspection view of the card, for tests.
#include <algorithm>

#include "maui/impl.h"

namespace maui {

// The reference shows the live state: later port traffic changes it, and clearTraffic empties its
// logs. No audio is made up here, unlike in voices.
const CardView& inspect(const Card& card) { return const_cast<Card&>(card).impl().view; }

std::vector<VoiceView> voices(const Card& card) {
    Card::Impl& impl = const_cast<Card&>(card).impl();
    // Voices that end before the last write are gone by then.
    impl.catchUp();
    std::vector<const Voice*> active;
    for (const Voice& v : impl.voices)
        if (v.active) active.push_back(&v);
    // The serial gives the order in which the voices started, whatever slots they occupy.
    std::sort(active.begin(), active.end(),
              [](const Voice* a, const Voice* b) { return a->serial < b->serial; });
    std::vector<VoiceView> out;
    for (const Voice* v : active) {
        VoiceView view;
        view.channel = v->channel;
        view.key = v->key;
        view.sample = v->sample;
        view.released = v->released;
        // The step has 32 fraction bits, so dividing by 2^32 gives frames: 0x180000000 becomes
        // 1.5.
        view.framesPerOutputFrame = double(v->step) / 4294967296.0;
        // While a ramp runs these are the gains it is heading for, not those heard now.
        view.gainLeft = v->targetLeft;
        view.gainRight = v->targetRight;
        out.push_back(view);
    }
    return out;
}

bool setMixLevel(Card& card, MixLevel level) {
    if (level > widestMixLevel()) return false;
    card.impl().mixLevel = level;
    return true;
}

void clearTraffic(Card& card) {
    Card::Impl& impl = card.impl();
    CardView& view = impl.view;
    // A command still taking its data keeps its record.
    if (impl.commandOpen) {
        HostCommandRecord open = std::move(view.hostCommands[impl.currentRecord]);
        view.hostCommands.assign(1, std::move(open));
        // current() finds the open record by this index, so it must follow the record to the
        // front.
        impl.currentRecord = 0;
    } else {
        view.hostCommands.clear();
        impl.currentRecord = 0;
    }
    // Words of an unfinished block wait in blockWords, so its later record is still whole.
    view.blocks.clear();
    view.midiBytes.clear();
    view.midiClocks.clear();
    view.mpuCommands.clear();
}

}  // namespace maui
