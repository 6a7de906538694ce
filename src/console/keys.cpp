#include "console/keys.h"

namespace korvu::inline KORVU_NS {

int alt_scan(char letter) {
    static const char* rows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    static const int first[] = {16, 30, 44};
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
    for (int r = 0; r < 3; ++r)
        for (int i = 0; rows[r][i]; ++i)
            if (rows[r][i] == letter) return first[r] + i;
    return 0;
}

}  // namespace korvu
