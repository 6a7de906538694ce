// The program's own layer over the console: attributes by role, cursor shapes, keys,
// the message line, frames, integer answers and small text routines.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace korvu::inline KORVU_NS {

// Attribute roles.
enum : std::uint8_t { ROLE_NORMAL = 3, ROLE_HIGHLIGHT = 5, ROLE_BLINK = 6 };
constexpr std::uint8_t ATTR_NORMAL = 0x07, ATTR_HIGHLIGHT = 0x70, ATTR_BLINK = 0x87;
// Cursor shapes.
enum : std::uint8_t { CURSOR_HIDDEN = 1, CURSOR_NORMAL = 3 };

// Key flags of the last key classified.
extern bool EXT_KEY;
extern bool ALT_KEY;

// The one-character text holding NUL: passed to MESSAGE_LINE it clears the row.
extern const std::string NO_MESSAGE;

// The Enter-key arrow and the six bells of error texts, as code page 437 bytes.
extern const std::string ENTER_ARROW;  // "◄─┘"
extern const std::string SIX_BELLS;

void SET_ATTR(std::uint8_t role);
void SET_CURSOR(std::uint8_t shape);
void FLUSH_KEYS();
char GET_KEY();

// One key read whole: a character, upper-cased, or an extended key's scan code.
struct PcKey {
    int code;
    bool extended;
};
// Discards waiting keys, then reads one key; the flags are left as they are.
PcKey read_pc_key();

// read_pc_key that classifies the key into EXT_KEY and ALT_KEY.
char GET_KEY_EXT();
// GET_KEY for a yes/no or on/off answer: an extended key is one answer, so its scan code
// is read too and never reaches the next typed line.
char GET_ANSWER();
void PRESS_ANYKEY();
bool BEEP(int n);
void MESSAGE_LINE(std::string_view text);
void DRAW_BOX(int x1, int y1, int x2, int y2, int flush);
void READ_INT(std::int16_t& value, bool& changed);
std::string UPPER_CASE(std::string_view s);
std::string BASE_NAME(std::string_view s);
std::string FILE_EXT(std::string_view s);
bool IN_RANGE(int v, int lo, int hi);
bool ALL_EQUAL3(int a, int b, int c);
bool ALL_EQUAL4(int a, int b, int c, int d);
std::string DATE_TEXT();

// Convenience for writing at the cursor.
void WRITE(std::string_view s);
void WRITELN(std::string_view s = {});

// Parses a whole signed decimal integer in -32768..32767 (no blanks around it).
bool parse_int16(std::string_view s, std::int16_t& out);
// Parses a whole signed decimal integer of at most 30 characters, nothing else around it.
bool parse_long(std::string_view s, long& out);

}  // namespace korvu
