/*
 * A fixed table describes the component kinds, and the lookups below scan it from the top for the
 * first row that matches a kind byte or a key letter. A kind without a row, such as HEAD, gives
 * nullptr, which the label and node lookups turn into a number text and 0. Returned pointers point
 * into the table, so they stay valid for the program's life.
 */
#include "circuit/kinds.h"

#include "core/numtext.h"

namespace korvu::inline KORVU_NS {

const Real6Bytes R6_1E_15 = {0x4F, 0x3B, 0xF7, 0x7C, 0x1D, 0x10};
const Real6Bytes R6_1E_12 = {0x59, 0x6F, 0x09, 0xCC, 0xBC, 0x0C};
const Real6Bytes R6_ONE = {0x81, 0x00, 0x00, 0x00, 0x00, 0x00};
const Real6Bytes R6_10000 = {0x8E, 0x00, 0x00, 0x00, 0x40, 0x1C};
const Real6Bytes R6_1E7 = {0x98, 0x00, 0x00, 0x80, 0x96, 0x18};
const Real6Bytes R6_3E8 = {0x9D, 0x00, 0x00, 0x18, 0x0D, 0x0F};

namespace {

constexpr const Real6Bytes* NONE = nullptr;

const ValueField OHMS{"R", "Ω", Scale::PLAIN, NONE, &R6_1E_15, NONE, false};
// Unlike OHMS this has a default, so a line may leave the resistance out; a smaller typed value is
// raised to the same floor.
const ValueField SERIES_OHMS{"R", "Ω", Scale::PLAIN, &R6_1E_15, &R6_1E_15, NONE, false};
ValueField picofarads(const char* name) {
    return {name, "pF", Scale::PER_TERA, &R6_1E_12, NONE, NONE, false};
}

// The counts follow from the fields: min_count is nodes plus the fields without a default,
// max_count is nodes plus field_count. BJT has 3 nodes, 2 required and 4 optional fields, so 5 to
// 9 numbers. Required fields stand before optional ones. Entries of fields beyond field_count are
// zeroed and have a null name.
const KindInfo KINDS[] = {
    {K_R, 'R', "R", 2, 3, 3, 2, "Node_1  Node_2  [D ◄─┘]  R(Ω) ◄─┘", 1, {OHMS}},
    {K_C, 'C', "C", 2, 3, 3, 2, "Node_1  Node_2  [D ◄─┘]  C(µF) ◄─┘", 1,
     {{"C", "µF", Scale::PER_MEGA, NONE, NONE, NONE, false}}},
    {K_L, 'L', "L", 2, 3, 4, 2, "Node_1  Node_2  [D ◄─┘]  L(mH) R(Ω)  ◄─┘", 2,
     {{"L", "mH", Scale::PER_KILO, NONE, NONE, NONE, false}, SERIES_OHMS}},
    {K_BJT, 'B', "BJT", 3, 5, 9, 3,
     "Nodes(b-c-e)  [D ◄─┘]  Beta  Ic(mA)  Ft(MHz)  Cbc  Cbe  Cce(pF) ◄─┘", 6,
     {{"Beta", "", Scale::PLAIN, NONE, NONE, NONE, true},
      {"Ic", "mA", Scale::PER_KILO, NONE, NONE, NONE, false},
      {"Ft", "MHz", Scale::TIMES_MEGA, &R6_3E8, &R6_ONE, NONE, false},
      picofarads("Cbc"), picofarads("Cbe"), picofarads("Cce")}},
    {K_AMP, 'A', "AMP", 3, 3, 6, 3,
     "Nodes(I/P+ I/P- O/P)  [D ◄─┘]  Gain(dB)  Zin(MΩ)  f-3dB(MHz)  ◄─┘", 3,
     {{"Gain", "dB", Scale::DECIBEL, &R6_10000, NONE, NONE, false},
      {"Zin", "MΩ", Scale::TIMES_MEGA, &R6_1E7, NONE, NONE, true},
      {"f-3dB", "MHz", Scale::TIMES_MEGA, &R6_1E7, &R6_ONE, NONE, false}}},
    {K_TFM, 'T', "TFM", 4, 5, 5, 4, "Nodes(Pri_S Pri_F Sec_S Sec_F)  [D ◄─┘]  Ratio(1:n)  ◄─┘", 1,
     {{"Ratio", "", Scale::PLAIN, NONE, NONE, NONE, false}}},
    {K_FET, 'F', "FET", 3, 4, 7, 3, "Nodes(g-d-s)  [D ◄─┘]  Gm(mA/V)  Cgd  Cgs  Cds(pF) ◄─┘", 4,
     {{"Gm", "mA/V", Scale::PER_KILO, NONE, NONE, NONE, false}, picofarads("Cgd"),
      picofarads("Cgs"), picofarads("Cds")}},
    {K_M, 'M', "M", 4, 7, 9, 4,
     "Nodes(Pri_S Pri_F Sec_S Sec_F)  [D ◄─┘]  Lp(mH)  Ls(mH)  K  Rp(Ω)  Rs(Ω) ◄─┘", 5,
     {{"Lp", "mH", Scale::PER_KILO, NONE, NONE, NONE, false},
      {"Ls", "mH", Scale::PER_KILO, NONE, NONE, NONE, false},
      {"K", "", Scale::PLAIN, NONE, NONE, &R6_ONE, false},
      {"Rp", "Ω", Scale::PLAIN, &R6_1E_15, &R6_1E_15, NONE, false},
      {"Rs", "Ω", Scale::PLAIN, &R6_1E_15, &R6_1E_15, NONE, false}}},
    {K_YPAR, 0, "YPAR", 0, 0, 0, 0, "", 0, {}},
    {K_BLANK, 0, "BLANK", 0, 0, 0, 0, "", 0, {}},
};

}  // namespace

const KindInfo* kind_info(std::uint8_t kind) {
    for (const KindInfo& k : KINDS)
        if (k.kind == kind) return &k;
    return nullptr;
}

const KindInfo* kind_of_key(char key) {
    // YPAR and BLANK carry key 0 in the table, so without this test a zero key would return YPAR.
    if (key == 0) return nullptr;
    for (const KindInfo& k : KINDS)
        if (k.key == key) return &k;
    return nullptr;
}

std::string kind_label(std::uint8_t kind) {
    const KindInfo* k = kind_info(kind);
    // A kind without a row still gets a readable text: HEAD becomes its number, 0.
    return k ? k->label : int_text(kind);
}

int nodes_used(std::uint8_t kind) {
    const KindInfo* k = kind_info(kind);
    return k ? k->nodes : 0;
}

}  // namespace korvu
