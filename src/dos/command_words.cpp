/*
 * Walks the line once, gathering characters in one buffer that a blank or the end of the line
 * flushes to words; on failure the words finished so far stay there.
 */
#include "dos/command_words.h"

namespace korvu::inline KORVU_NS {

bool split_command_words(std::string_view line, std::vector<std::string>& words) {
    words.clear();
    std::string word;
    // Tracked apart from the buffer, so '' or "" still yields an empty word while a run of blanks
    // yields none.
    bool in_word = false;
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (i < n) {
        const char c = line[i];
        if (c == ' ' || c == '\t') {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
            ++i;
            continue;
        }
        in_word = true;
        if (c == '\'') {
            const std::size_t end = line.find('\'', i + 1);
            if (end == std::string_view::npos) return false;
            // The word stays open past the closing quote: a'b c'd gives the single word ab cd.
            word.append(line.substr(i + 1, end - i - 1));
            i = end + 1;
        } else if (c == '"') {
            ++i;
            for (;;) {
                if (i >= n) return false;
                const char d = line[i];
                if (d == '"') break;
                if (d == '\\' && i + 1 < n &&
                    (line[i + 1] == '"' || line[i + 1] == '\\' || line[i + 1] == '$' || line[i + 1] == '`'))
                    ++i;
                word += line[i];
                ++i;
            }
            ++i;
        } else if (c == '\\') {
            // Checked first, since line[i + 1] would lie past the end.
            if (i + 1 >= n) return false;
            word += line[i + 1];
            i += 2;
        } else {
            word += c;
            ++i;
        }
    }
    if (in_word) words.push_back(word);
    return true;
}

}  // namespace korvu
