// The one exit for every condition the player cannot continue from.
#include "card/card.h"
#include "driver/driver.h"
#include "pc/pc.h"
#include "screen/screen.h"
#include "transport/transport.h"

void abortProgram(const char* message, int16_t number, uint8_t fatal) {
    // removeTimer clears previousTimerHandler, so an abort raised inside
    // cardRestore comes through here once more and skips this step.
    if (previousTimerHandler != nullptr) {
        // A host command cut off halfway would leave the card waiting for
        // its data, and the restore's own commands would fail on it.
        finishHostCommand();
        removeTimer();
        cardRestore();
    }
    videoRestore();
    setCursorShape(1);
    blankScreen();
    if (fatal != 0)
        consolePrint("\r\nError! - program aborted\r\n");
    else
        consolePrint("\r\nProgram stopped:\r\n");
    consolePrint(":%s", message);
    if (number >= 1)
        consolePrint(" %i\r\n", int(number));
    else
        consolePrint("\r\n");
    if (fatal != 0) consolePrint("%s", fatalTrailer);
    consolePrint("\r\n");
    readKeyNoEcho();
    programExit(1);
}
