// PC key codes and the scan codes the program uses.
#pragma once

namespace korvu::inline KORVU_NS {

enum Scan : int {
    SC_HOME = 71, SC_UP = 72, SC_PGUP = 73, SC_LEFT = 75, SC_RIGHT = 77,
    SC_END = 79, SC_DOWN = 80, SC_PGDN = 81, SC_INS = 82, SC_DEL = 83,
    SC_F1 = 59,  // F1..F10 are 59..68
    // Alt with a letter: 16..50 by the PC keyboard layout.
    SC_ALT_FIRST = 16, SC_ALT_LAST = 50,
    SC_ALT_E = 18, SC_ALT_R = 19, SC_ALT_T = 20, SC_ALT_D = 32, SC_ALT_G = 34, SC_ALT_H = 35,
    SC_ALT_M = 50,
};

constexpr int KEY_ENTER = 13;
constexpr int KEY_ESC = 27;
constexpr int KEY_BS = 8;

// Scan code of Alt with a letter (by the PC keyboard layout), 0 for a non-letter.
int alt_scan(char letter);

}  // namespace korvu
