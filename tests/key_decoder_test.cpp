#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cp437.h"
#include "console/key_decoder.h"
#include "console/keys.h"

namespace korvu::inline KORVU_NS {
namespace {

struct Case {
    const char* name;
    std::string bytes;
    std::vector<int> codes;
};

std::vector<int> X(int scan) { return {0, scan}; }
std::vector<int> cat(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> r;
    for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}

const std::vector<Case> CASES = {
    // Plain keys.
    {"letters", "aZ9 ~", {'a', 'Z', '9', ' ', '~'}},
    {"enter_cr", "\r", {13}},
    {"enter_lf", "\n", {13}},
    {"backspace_del", "\x7f", {8}},
    {"backspace_bs", "\b", {8}},
    {"tab", "\t", {9}},
    {"ctrl_letter", "\x01\x1a", {1, 26}},
    {"ctrl_c_is_no_key", "a\x03" "b", {'a', 'b'}},
    {"nul_dropped", std::string("a\0b", 3), {'a', 'b'}},
    {"lone_esc", "\x1b", {27}},
    {"esc_esc", "\x1b\x1b", {27, 27}},
    {"esc_then_arrow", "\x1b\x1b[A", cat({{27}, X(SC_UP)})},

    // Cursor keys in both modes, with and without modifiers.
    {"csi_arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", cat({X(72), X(80), X(77), X(75)})},
    {"ss3_arrows", "\x1bOA\x1bOB\x1bOC\x1bOD", cat({X(72), X(80), X(77), X(75)})},
    {"ctrl_up_xterm", "\x1b[1;5A", X(SC_UP)},
    {"shift_left_xterm", "\x1b[1;2D", X(SC_LEFT)},
    {"ss3_modified", "\x1bO5C", X(SC_RIGHT)},
    {"home_end_csi", "\x1b[H\x1b[F", cat({X(SC_HOME), X(SC_END)})},
    {"home_end_ss3", "\x1bOH\x1bOF", cat({X(SC_HOME), X(SC_END)})},
    {"home_end_vt", "\x1b[1~\x1b[4~\x1b[7~\x1b[8~", cat({X(71), X(79), X(71), X(79)})},
    {"ins_del", "\x1b[2~\x1b[3~", cat({X(SC_INS), X(SC_DEL)})},
    {"pgup_pgdn", "\x1b[5~\x1b[6~", cat({X(SC_PGUP), X(SC_PGDN)})},
    {"ctrl_pgdn", "\x1b[6;5~", X(SC_PGDN)},
    {"rxvt_ctrl_del", "\x1b[3^", X(SC_DEL)},
    {"shift_tab", "\x1b[Z", X(15)},

    // Function keys in every dialect.
    {"f1_f4_ss3", "\x1bOP\x1bOQ\x1bOR\x1bOS", cat({X(59), X(60), X(61), X(62)})},
    {"f1_f5_vt", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~",
     cat({X(59), X(60), X(61), X(62), X(63)})},
    {"f6_f10_vt", "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
     cat({X(64), X(65), X(66), X(67), X(68)})},
    {"f1_f5_linux", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
     cat({X(59), X(60), X(61), X(62), X(63)})},
    {"shift_f1_xterm", "\x1b[1;2P", X(SC_F1)},
    {"f11_f12", "\x1b[23~\x1b[24~", cat({X(133), X(134)})},

    // Alt with a letter.
    {"alt_h", "\x1bh", X(35)},
    {"alt_shift_h", "\x1bH", X(35)},
    {"alt_q_z_m", "\x1bq\x1bz\x1bm", cat({X(16), X(44), X(50)})},
    {"alt_o_alone", "\x1bO", X(24)},
    {"meta_eighth_bit", "\xe8x", cat({X(35), {'x'}})},
    {"meta_eighth_bit_last", "\xe8", X(35)},
    {"meta_invalid_lead", "\xc1", X(30)},

    // Unknown sequences vanish whole.
    {"unknown_tilde", "a\x1b[99~b", {'a', 'b'}},
    {"shift_f5_vt", "\x1b[28~", {}},
    {"focus_report", "\x1b[I\x1b[O", {}},
    {"sgr_mouse", "\x1b[<0;10;5M", {}},
    {"bracketed_paste_marks", "\x1b[200~hi\x1b[201~", {'h', 'i'}},
    {"cursor_report", "\x1b[12;40R", {}},
    {"modify_other_keys", "\x1b[27;5;13~", {}},
    {"long_params", "\x1b[1;2;3;4;5;6;7;8;9;10;11A" "x", {'x'}},
    {"alt_digit", "\x1b" "1x", {'x'}},
    {"alt_enter", "\x1b\r", {}},
    {"alt_bracket", "\x1b[", {}},
    {"ss3_unknown", "\x1bOZ", {}},
    {"linux_unknown", "\x1b[[Z", {}},
    {"broken_csi_then_key", "\x1b[1\rq", {13, 'q'}},
    {"broken_csi_then_esc", "\x1b[1\x1b[B", X(SC_DOWN)},
    {"partial_csi_at_pause", "\x1b[1;5", {}},
    {"keypad_application", "\x1bOM\x1bOp\x1bOy\x1bOk", {13, '0', '9', '+'}},

    // UTF-8 characters become their code page 437 bytes.
    {"box_and_arrows", "\xe2\x97\x84\xe2\x94\x80\xe2\x94\x98", {0x11, 0xC4, 0xD9}},
    {"latin_and_greek", "\xc2\xbd\xc2\xb5\xce\xa9\xc2\xb0\xc2\xb1", {0xAB, 0xE6, 0xEA, 0xF8, 0xF1}},
    {"umlaut", "\xc3\xa9\xc3\x9c", {0x82, 0x9A}},
    {"not_in_cp437", "a\xe2\x82\xacz", {'a', 'z'}},
    {"astral_not_in_cp437", "\xf0\x9f\x98\x80" "a", {'a'}},
    {"overlong_dropped", "\xe0\x81\x81" "a", {'a'}},
    {"surrogate_dropped", "\xed\xa0\x80" "a", {'a'}},
    {"stray_continuation", "\x80\xbf" "a", {'a'}},
    {"truncated_utf8", "\xe2\x94" "a", {'a'}},
    {"alt_non_ascii", "\x1b\xc3\xa9" "a", {'a'}},
};

class KeyDecoderCase : public ::testing::TestWithParam<Case> {};

TEST_P(KeyDecoderCase, Decodes) {
    EXPECT_EQ(decode_keys(GetParam().bytes), GetParam().codes);
}

INSTANTIATE_TEST_SUITE_P(Bytes, KeyDecoderCase, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<int> codes(const std::vector<DecodedKey>& keys) {
    std::vector<int> r;
    for (const auto& k : keys) r.push_back(k.code);
    return r;
}

TEST(KeyDecoder, LoneEscWaitsForThePause) {
    KeyDecoder d;
    std::vector<DecodedKey> out;
    d.feed(0x1b, out);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(d.pending());
    d.timeout(out);
    EXPECT_EQ(codes(out), std::vector<int>{27});
    EXPECT_FALSE(d.pending());
}

TEST(KeyDecoder, PauseSplitsEscFromWhatFollows) {
    KeyDecoder d;
    std::vector<DecodedKey> out;
    d.feed(0x1b, out);
    d.timeout(out);
    for (unsigned char b : std::string("[A")) d.feed(b, out);
    EXPECT_EQ(codes(out), (std::vector<int>{27, '[', 'A'}));
}

TEST(KeyDecoder, SequenceSplitAcrossReads) {
    KeyDecoder d;
    std::vector<DecodedKey> out;
    d.feed(0x1b, out);
    d.feed('[', out);
    EXPECT_TRUE(d.pending());
    d.feed('5', out);
    d.feed('~', out);
    EXPECT_EQ(codes(out), X(SC_PGUP));
    EXPECT_FALSE(d.pending());
}

TEST(KeyDecoder, ResetDropsAPartialSequence) {
    KeyDecoder d;
    std::vector<DecodedKey> out;
    d.feed(0x1b, out);
    d.feed('[', out);
    d.reset();
    d.feed('A', out);
    EXPECT_EQ(codes(out), std::vector<int>{'A'});
}

// Pasted text: the bytes between the marks, and what the program reads, with a paste mark
// (P) or none (T, typed) on each key.
struct PasteCase {
    const char* name;
    std::string bytes;
    std::vector<DecodedKey> keys;
};

DecodedKey P(int c) { return {c, true}; }
DecodedKey T(int c) { return {c, false}; }
const std::string BEGIN = "\x1b[200~", END = "\x1b[201~";

const std::vector<PasteCase> PASTES = {
    {"component_lines_crlf", BEGIN + "R 1 2\r\nC 2\r\n" + END,
     {P('R'), P(' '), P('1'), P(' '), P('2'), P(13), P('C'), P(' '), P('2'), P(13)}},
    {"lf_ends_a_line", BEGIN + "a\nb\n" + END, {P('a'), P(13), P('b'), P(13)}},
    {"cr_ends_a_line", BEGIN + "a\rb" + END, {P('a'), P(13), P('b')}},
    {"empty_lines_stay", BEGIN + "a\r\n\r\nb\n\n" + END, {P('a'), P(13), P(13), P('b'), P(13), P(13)}},
    {"lf_cr_is_two_ends", BEGIN + "a\n\rb" + END, {P('a'), P(13), P(13), P('b')}},
    {"tab_is_a_blank", BEGIN + "1\t2" + END, {P('1'), P(' '), P('2')}},
    {"controls_dropped", BEGIN + "a\x01\x03\x7f\x08" + std::string(1, '\0') + "b" + END, {P('a'), P('b')}},
    {"escapes_are_no_keys", BEGIN + "\x1b[Ax\x1bhy\x1b\x1b[5~z\x1bOP" + END,
     {P('x'), P('h'), P('y'), P('z'), P('O'), P('P')}},
    {"utf8_to_cp437", BEGIN + "\xc2\xb5\xce\xa9\xc2\xb0\xe2\x82\xac" + END, {P(0xE6), P(0xEA), P(0xF8)}},
    {"high_byte_is_no_alt", BEGIN + "\xe8x" + END, {P('x')}},
    {"typed_around_a_paste", "a" + BEGIN + "b" + END + "c\x1bh", {T('a'), P('b'), T('c'), T(0), T(35)}},
    {"line_end_after_the_mark_is_typed", BEGIN + "x\r" + END + "\n", {P('x'), P(13), T(13)}},
    {"start_with_modifier_is_no_paste", "\x1b[200;5~x", {T('x')}},
    {"end_mark_alone", END + "x", {T('x')}},
    {"two_pastes", BEGIN + "a" + END + BEGIN + "b" + END, {P('a'), P('b')}},
    {"empty_paste", BEGIN + END + "q", {T('q')}},
};

class PasteDecoding : public ::testing::TestWithParam<PasteCase> {};

TEST_P(PasteDecoding, Decodes) {
    const auto got = decode_input(GetParam().bytes);
    ASSERT_EQ(got.size(), GetParam().keys.size()) << ::testing::PrintToString(codes(got));
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].code, GetParam().keys[i].code) << "key " << i;
        EXPECT_EQ(got[i].pasted, GetParam().keys[i].pasted) << "key " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Bytes, PasteDecoding, ::testing::ValuesIn(PASTES),
                         [](const auto& info) { return std::string(info.param.name); });

// A paste comes in pieces; a pause inside it (even inside the end mark) ends nothing.
TEST(KeyDecoder, PasteWaitsForItsEndMarkAcrossPauses) {
    KeyDecoder d;
    std::vector<DecodedKey> out;
    for (unsigned char b : BEGIN + "a\x1b[20") d.feed(b, out);
    EXPECT_TRUE(d.in_paste());
    EXPECT_FALSE(d.pending());
    d.timeout(out);
    for (unsigned char b : std::string("1~b")) d.feed(b, out);
    EXPECT_FALSE(d.in_paste());
    EXPECT_EQ(out, (std::vector<DecodedKey>{P('a'), T('b')}));
}

TEST(KeyDecoder, ResetEndsAPaste) {
    KeyDecoder d;
    std::vector<DecodedKey> out;
    for (unsigned char b : BEGIN + "a") d.feed(b, out);
    d.reset();
    d.feed('b', out);
    EXPECT_EQ(out, (std::vector<DecodedKey>{P('a'), T('b')}));
}

// Every character code page 437 shows, typed as UTF-8, comes back as its byte.
TEST(KeyDecoder, EveryCp437GlyphRoundTrips) {
    for (int b = 0x80; b <= 0xFF; ++b) {
        std::string utf8;
        append_utf8(utf8, cp437_to_unicode(static_cast<std::uint8_t>(b)));
        EXPECT_EQ(decode_keys(utf8), std::vector<int>{b}) << "byte " << b;
    }
}

TEST(KeyDecoder, EveryAltLetter) {
    for (char c = 'a'; c <= 'z'; ++c) {
        const std::string seq = std::string("\x1b") + c;
        EXPECT_EQ(decode_keys(seq), X(alt_scan(c))) << c;
        EXPECT_NE(alt_scan(c), 0);
    }
}

}  // namespace
}  // namespace korvu
