// PC key codes and the scan codes the program uses.
#pragma once

namespace korvu {

enum Scan : int {
    SC_HOME = 71, SC_UP = 72, SC_PGUP = 73, SC_LEFT = 75, SC_RIGHT = 77,
    SC_END = 79, SC_DOWN = 80, SC_PGDN = 81, SC_INS = 82, SC_DEL = 83,
    SC_F1 = 59,  // F1..F10 are 59..68
};

constexpr int KEY_ENTER = 13;
constexpr int KEY_ESC = 27;
constexpr int KEY_BS = 8;

// Scan code of Alt with a letter (by the PC keyboard layout), 0 for a non-letter.
int alt_scan(char letter);

}  // namespace korvu
