// The engine: a circuit compiled twice, for the solution (renumbered and reduced to the
// two-port) and for the full matrix, and solved on demand.
#include "analysis/engine.h"

#include <cmath>
#include <mutex>
#include <utility>

#include "analysis/compiled_circuit.h"

namespace korvu::inline KORVU_NS {

namespace {

constexpr long double PI_L = 3.141592653589793238462643383279502884L;
const WorkReal ZERO{};
const WorkReal TWENTY = WorkReal(20);
const WorkReal LN_10 = ln(WorkReal(10));
const WorkReal DEG_PER_RAD = WorkReal(180.0L / PI_L);
const WorkReal HALF_TURN = WorkReal(180);
const WorkReal MINUS_HALF_TURN = WorkReal(-180);
const WorkReal FLOOR_DB = WorkReal(GAIN_FLOOR);


// ZIN and ZOUT carry the sign of the real part of their impedance.
WorkReal signed_magnitude(Complex z) {
    const WorkReal m = C_ABS(z);
    return z.re < ZERO ? -m : m;
}

bool finite(WorkReal x) { return std::isfinite(to_ld(x)); }
bool finite(Complex z) { return finite(z.re) && finite(z.im); }

// ln |z| for a non-zero z whose squared magnitude underflows: the larger part is taken out
// before squaring.
WorkReal ln_of_tiny_magnitude(Complex z) {
    WorkReal big = abs(z.re), small = abs(z.im);
    if (small > big) std::swap(big, small);
    const WorkReal s = small / big;
    return ln(big) + ln(WorkReal(1) + s * s) / WorkReal(2);
}

// Gain, phase and the port impedances from the two-port in s.
void port_quantities(Solution& s) {
    Complex t, dy, zin, zout, av;
    C_MUL(t, s.y12, s.y21);
    C_MUL(dy, s.y11, s.y22);
    C_SUB(dy, dy, t);
    C_DIV(zin, s.y22, dy);       // port 2 open
    C_DIV(zout, C_ONE, s.y22);   // port 1 shorted
    C_MUL(av, s.y21, zout);
    C_MUL(av, av, C_MINUS_ONE);

    // Only a gain of exactly zero has no decibel value: it gets the floor. Any other gain,
    // however small, is shown as computed.
    const WorkReal mag = C_ABS(av);
    s.zero_gain = av.re == ZERO && av.im == ZERO;
    if (s.zero_gain) s.gain = FLOOR_DB;
    else if (mag != ZERO) s.gain = TWENTY * ln(mag) / LN_10;
    else s.gain = TWENTY * ln_of_tiny_magnitude(av) / LN_10;

    if (abs(av.re) < TINY) av.re = av.re >= ZERO ? TINY : -TINY;
    s.phase = arctan(av.im / av.re) * DEG_PER_RAD;
    if (av.re < ZERO) s.phase = av.im > ZERO ? s.phase + HALF_TURN : s.phase + MINUS_HALF_TURN;
    if (s.phase == ZERO) s.phase = ZERO;  // a zero phase of a negative zero part shows as 0, not -0

    s.zin = signed_magnitude(zin);
    s.zout = signed_magnitude(zout);

    // korvu-real cannot hold a value that is not a finite number: its arithmetic ends the
    // program with a floating overflow first. The extended type carries infinities and
    // NaNs through instead, so its results are checked here, before anything shows them.
    if (!finite(s.y11) || !finite(s.y12) || !finite(s.y21) || !finite(s.y22) || !finite(s.gain) ||
        !finite(s.phase) || !finite(s.zin) || !finite(s.zout))
        run_error(RT_FLOAT_OVERFLOW, "RESPONSE");
}

// A compiled form, or the run-time error its compiling met.
struct Form {
    std::optional<CompiledCircuit> compiled;
    std::optional<RunError> error;

    Form(const Circuit& c, int nodes, const int* position, CompiledCircuit::Layout layout) {
        try {
            compiled.emplace(c.components.data(), static_cast<int>(c.components.size()), nodes, c.com, position,
                             layout);
        } catch (const RunError& e) {
            error = e;
        }
    }
    // The workspace's slots, set up for this form.
    WorkReal* slots(Workspace& ws) const {
        if (ws.slots_of != compiled->slots()) {
            ws.slots = *compiled->slots();
            ws.slots_of = compiled->slots();
        }
        return ws.slots.data();
    }
};

}  // namespace

void renumbered_positions(const Circuit& c, int position[MAX_NODES + 1]) {
    int node_at[MAX_NODES + 1];
    for (int n = 0; n <= MAX_NODES; ++n) node_at[n] = n;
    int out = c.out;
    int com = c.com;
    if (c.in != 1) {
        std::swap(node_at[1], node_at[c.in]);
        if (out == 1) out = c.in;
        if (com == 1) com = c.in;
    }
    if (out != 2) {
        std::swap(node_at[2], node_at[out]);
        if (com == 2) com = out;
    }
    if (com != c.nodes) std::swap(node_at[c.nodes], node_at[com]);
    for (int p = 0; p <= MAX_NODES; ++p) position[node_at[p]] = p;
}

struct Engine::Impl {
    Circuit circuit;
    bool refused;
    std::optional<Form> reduced;  // only for a circuit the solution can use
    // The full matrix is compiled when first asked for: most engines (a sweep's, a
    // tolerance run's samples) never are.
    mutable std::once_flag full_once;
    mutable std::optional<Form> full_form_;

    const Form& full() const {
        std::call_once(full_once, [this] { full_form_.emplace(full_form(circuit)); });
        return *full_form_;
    }

    static Form full_form(const Circuit& c) {
        int position[MAX_NODES + 1];
        for (int n = 0; n <= MAX_NODES; ++n) position[n] = n;
        const int nodes = c.nodes < 0 ? 0 : (c.nodes > MAX_NODES ? MAX_NODES : c.nodes);
        return Form(c, nodes, position, CompiledCircuit::Layout::FULL);
    }

    explicit Impl(Circuit c) : circuit(std::move(c)), refused(!check_nodes(circuit).solvable()) {
        if (refused) return;
        // Stamped straight into the renumbered rows and columns and reduced there; the
        // common row and column, never read again, are not built.
        int position[MAX_NODES + 1];
        renumbered_positions(circuit, position);
        reduced.emplace(circuit, circuit.nodes, position, CompiledCircuit::Layout::REDUCED);
    }
};

Engine::Engine(const Circuit& circuit) : impl_(std::make_unique<Impl>(circuit)) {}
Engine::Engine(Circuit&& circuit) : impl_(std::make_unique<Impl>(std::move(circuit))) {}
Engine::Engine(Engine&&) noexcept = default;
Engine& Engine::operator=(Engine&&) noexcept = default;
Engine::~Engine() = default;

const Circuit& Engine::circuit() const { return impl_->circuit; }

Solution Engine::solve(WorkReal freq, Workspace& ws) const {
    Solution s;
    if (impl_->refused) {
        s.refused = true;
        s.gain = FLOOR_DB;
        return s;
    }
    const Form& form = *impl_->reduced;
    if (form.error) {
        s.error = form.error;
        return s;
    }
    s.bad_records = form.compiled->bad_records();
    try {
        Ymat y;
        form.compiled->evaluate({freq, TWO_PI * freq}, form.slots(ws), y);
        s.y11 = y[1][1];
        s.y12 = y[1][2];
        s.y21 = y[2][1];
        s.y22 = y[2][2];
        port_quantities(s);
    } catch (const RunError& e) {
        s.error = e;
    }
    return s;
}

Solution Engine::solve(WorkReal freq) const {
    Workspace ws;
    return solve(freq, ws);
}

NodalMatrix Engine::matrix(WorkReal freq, Workspace& ws) const {
    NodalMatrix m;
    const Form& form = impl_->full();
    if (form.error) {
        m.error = form.error;
        return m;
    }
    m.bad_records = form.compiled->bad_records();
    m.nodes = impl_->circuit.nodes < 0 ? 0 : (impl_->circuit.nodes > MAX_NODES ? MAX_NODES : impl_->circuit.nodes);
    try {
        m.omega = TWO_PI * freq;
        form.compiled->evaluate({freq, m.omega}, form.slots(ws), m.y);
    } catch (const RunError& e) {
        m.error = e;
    }
    return m;
}

NodalMatrix Engine::matrix(WorkReal freq) const {
    Workspace ws;
    return matrix(freq, ws);
}

}  // namespace korvu
