// The screen geometry and the six writers. They store straight into the
// colour text buffer; nothing clips, so a run past column 79 goes on in the
// next row. Cells beyond the 32 KiB of text memory are not there to write.
#include "pc/pc.h"
#include "screen/screen.h"

uint16_t bytesPerRow = 160;
uint8_t screenRows = 50;

namespace {

uint16_t cellOffset(uint8_t column, uint8_t row) {
    return uint16_t(row * bytesPerRow + 2 * column);
}

void storeCharacter(uint16_t offset, uint8_t character) {
    if (offset < TextMemorySize) textMemory()[offset] = character;
}

void storeAttribute(uint16_t offset, uint8_t attribute) {
    if (uint32_t(offset) + 1 < TextMemorySize) textMemory()[offset + 1] = attribute;
}

}  // namespace

void putAttrRun(uint8_t column, uint8_t row, uint8_t count, uint8_t attribute) {
    uint16_t offset = cellOffset(column, row);
    for (uint8_t i = 0; i < count; ++i, offset = uint16_t(offset + 2)) storeAttribute(offset, attribute);
}

void putText(uint8_t column, uint8_t row, const char* text) {
    uint16_t offset = cellOffset(column, row);
    for (; *text != '\0'; ++text, offset = uint16_t(offset + 2)) storeCharacter(offset, uint8_t(*text));
}

void putTextAttr(uint8_t column, uint8_t row, const char* text, uint8_t attribute) {
    uint16_t offset = cellOffset(column, row);
    for (; *text != '\0'; ++text, offset = uint16_t(offset + 2)) {
        storeCharacter(offset, uint8_t(*text));
        storeAttribute(offset, attribute);
    }
}

void putChars(uint8_t column, uint8_t row, const void* data, uint8_t count) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    uint16_t offset = cellOffset(column, row);
    for (uint8_t i = 0; i < count; ++i, offset = uint16_t(offset + 2)) storeCharacter(offset, bytes[i]);
}

void putNumber2(uint8_t column, uint8_t row, int16_t value) {
    const uint8_t digits[2] = {uint8_t('0' + value / 10), uint8_t('0' + value % 10)};
    putChars(column, row, digits, 2);
}

void putNumber3(uint8_t column, uint8_t row, int16_t value) {
    const uint8_t digits[3] = {
        value <= 99 ? uint8_t(' ') : uint8_t('0' + (value / 100) % 10),
        value <= 9 ? uint8_t(' ') : uint8_t('0' + (value / 10) % 10),
        uint8_t('0' + value % 10),
    };
    putChars(column, row, digits, 3);
}
