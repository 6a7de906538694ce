#include "circuit/circuit_bytes.h"

#include <cstring>

namespace korvu::inline KORVU_NS {

Circuit node_definitions(const CircuitRecord& head) {
    Circuit c;
    c.nodes = head.N(1);
    c.in = head.N(2);
    c.out = head.N(3);
    c.com = head.N(4);
    return c;
}

void check_circuit_size(std::uint64_t size) {
    using Fault = CircuitFileError::Fault;
    if (size < RECORD_SIZE || size % RECORD_SIZE != 0)
        throw CircuitFileError(Fault::SIZE, "its size is not a whole number of " + std::to_string(RECORD_SIZE) +
                                                "-byte records");
    if (size / RECORD_SIZE > static_cast<std::uint64_t>(RECORDS_MAX))
        throw CircuitFileError(Fault::TOO_MANY, "more records than a circuit file can hold");
}

CircuitFile read_circuit_bytes(std::string_view bytes) {
    using Fault = CircuitFileError::Fault;
    check_circuit_size(bytes.size());
    const long n = static_cast<long>(bytes.size() / RECORD_SIZE);
    auto record = [&](long i) {
        CircuitRecord r;
        std::memcpy(r.b.data(), bytes.data() + i * RECORD_SIZE, RECORD_SIZE);
        return r;
    };
    CircuitFile f;
    f.head = record(0);
    if (f.head.KIND() != K_HEAD || f.head.VER() == 0 || f.head.VER() > FORMAT_VERSION)
        throw CircuitFileError(Fault::NO_HEADER, "its first record is not a header");
    if (f.head.VER() < FORMAT_VERSION) throw CircuitFileError(Fault::OLDER_FORMAT, "it is in an older format");
    f.version = f.head.VER();
    f.rev = f.head.REV();
    f.message = f.head.MESSAGE();
    while (!f.message.empty() && (f.message.back() == ' ' || f.message.back() == '\0')) f.message.pop_back();
    f.circuit = node_definitions(f.head);
    f.circuit.components.reserve(static_cast<std::size_t>(n - 1));
    for (long i = 1; i < n; ++i) {
        const CircuitRecord r = record(i);
        const std::uint8_t k = r.KIND();
        if (k == K_BLANK) f.notes.push_back("record " + std::to_string(i) + " is blank and adds nothing");
        else if (k < K_R || k > K_BLANK)
            throw CircuitFileError(Fault::DAMAGED,
                                   "record " + std::to_string(i) + " is damaged (kind " + std::to_string(k) +
                                       " is no component kind)",
                                   i, k);
        f.circuit.components.push_back(r);
    }
    return f;
}

std::string circuit_bytes(const CircuitFile& file) {
    CircuitRecord head = file.head;
    head.set_N(1, static_cast<std::uint8_t>(file.circuit.nodes));
    head.set_N(2, static_cast<std::uint8_t>(file.circuit.in));
    head.set_N(3, static_cast<std::uint8_t>(file.circuit.out));
    head.set_N(4, static_cast<std::uint8_t>(file.circuit.com));
    std::string out;
    out.reserve((file.circuit.components.size() + 1) * RECORD_SIZE);
    auto put = [&](const CircuitRecord& r) { out.append(reinterpret_cast<const char*>(r.b.data()), RECORD_SIZE); };
    put(head);
    for (const CircuitRecord& r : file.circuit.components) put(r);
    return out;
}

CircuitRecord head_of(const Circuit& c, const std::string& message, int rev) {
    CircuitRecord h;
    h.set_VER(FORMAT_VERSION);
    h.set_KIND(K_HEAD);
    h.set_MESSAGE(message);
    h.set_REV(static_cast<std::int16_t>(rev));
    h.set_N(1, static_cast<std::uint8_t>(c.nodes));
    h.set_N(2, static_cast<std::uint8_t>(c.in));
    h.set_N(3, static_cast<std::uint8_t>(c.out));
    h.set_N(4, static_cast<std::uint8_t>(c.com));
    return h;
}

}  // namespace korvu
