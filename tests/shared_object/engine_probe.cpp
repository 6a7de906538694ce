// A shared object that links the engine: one function, the gain of the example high-pass
// filter at a frequency, for the test that loads it.
#include "analysis/circuit_builder.h"
#include "analysis/engine.h"

using namespace korvu;

extern "C" __attribute__((visibility("default"))) long double korvu_probe_gain(long double freq) {
    static const Engine engine(CircuitBuilder()
                                   .add(K_C, {1, 2}, {1e-6L})
                                   .add(K_R, {2, 4}, {1000})
                                   .add(K_C, {2, 3}, {1e-6L})
                                   .add(K_R, {3, 4}, {10000})
                                   .ports(1, 3, 4)
                                   .build());
    return to_ld(engine.solve(WorkReal(freq)).gain);
}
