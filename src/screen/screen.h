// The text display: video mode and marquee, the screen writers and frame,
// the status panel and the elapsed time.
#pragma once

#include <cstdint>

extern uint16_t bytesPerRow;  // 160
extern uint8_t screenRows;    // 50

// ---- Writers. Columns and rows from 0; nothing clips.
void putAttrRun(uint8_t column, uint8_t row, uint8_t count, uint8_t attribute);
void putText(uint8_t column, uint8_t row, const char* text);
void putTextAttr(uint8_t column, uint8_t row, const char* text, uint8_t attribute);
void putChars(uint8_t column, uint8_t row, const void* data, uint8_t count);
void putNumber2(uint8_t column, uint8_t row, int16_t value);
void putNumber3(uint8_t column, uint8_t row, int16_t value);
void drawScreenFrame();

// ---- Video mode and marquee.
extern bool screenWas50Rows;
void videoSetup();
void videoRestore();

// ---- Status panel.
constexpr uint8_t PanelSong = 0;
constexpr uint8_t PanelIdle = 1;
constexpr uint8_t PanelLoading = 2;
extern uint16_t timeCountdown;
void drawStatusPanel(const char* fileName, uint8_t form);
void showElapsedTime();
