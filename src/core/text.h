// Texts with a capacity: assigning a longer text cuts it, as the program's string variables do.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace korvu::inline KORVU_NS {

inline std::string cut(std::string_view s, std::size_t cap) {
    return std::string(s.substr(0, cap < s.size() ? cap : s.size()));
}

template <std::size_t CAP>
class Text {
    static_assert(CAP <= 255, "texts hold at most 255 characters");

public:
    Text() = default;
    Text(std::string_view s) : s_(cut(s, CAP)) {}
    Text(const char* s) : s_(cut(s, CAP)) {}
    Text(const std::string& s) : s_(cut(s, CAP)) {}
    Text& operator=(std::string_view s) { s_ = cut(s, CAP); return *this; }
    Text& operator=(const char* s) { s_ = cut(s, CAP); return *this; }
    Text& operator=(const std::string& s) { s_ = cut(s, CAP); return *this; }

    static constexpr std::size_t capacity() { return CAP; }
    const std::string& str() const { return s_; }
    operator const std::string&() const { return s_; }
    std::size_t size() const { return s_.size(); }
    bool empty() const { return s_.empty(); }
    char operator[](std::size_t i) const { return s_[i]; }
    friend bool operator==(const Text& a, std::string_view b) { return a.s_ == b; }
    friend std::string operator+(const Text& a, std::string_view b) { return a.s_ + std::string(b); }
    friend std::string operator+(std::string_view a, const Text& b) { return std::string(a) + b.s_; }

private:
    std::string s_;
};

}  // namespace korvu
