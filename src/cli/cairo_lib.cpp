/*
 * Loads cairo on the first call and keeps one table of its entry points; the define stops the
 * header from turning the cairo names used as members here into redirects.
 */
#define KORVU_CAIRO_LIB_IMPL
#include "cli/cairo_lib.h"

#include <dlfcn.h>

#include <string>

#include "cli/circuit_input.h"

namespace korvu::inline KORVU_NS::cli {

namespace {

// The library's run-time name: the one the linker would have recorded.
constexpr const char* CAIRO_SONAME = "libcairo.so.2";

CairoCalls load() {
    // RTLD_NOW makes unresolved symbols fail here, not midway through a drawing. The handle stays
    // open because the table points into the library.
    void* lib = dlopen(CAIRO_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!lib) throw UsageError(std::string("drawing needs the cairo library (") + CAIRO_SONAME + "): " + dlerror());
    CairoCalls c{};
#define KORVU_CAIRO_RESOLVE(name)                                                                           \
    c.name = reinterpret_cast<decltype(c.name)>(dlsym(lib, #name));                                         \
    if (!c.name) throw UsageError(std::string("the cairo library (") + CAIRO_SONAME + ") lacks " #name);
    KORVU_CAIRO_CALLS(KORVU_CAIRO_RESOLVE)
#undef KORVU_CAIRO_RESOLVE
    return c;
}

}  // namespace

const CairoCalls& cairo_calls() {
    // If load throws, the static stays uninitialised and the next call tries again.
    static const CairoCalls calls = load();
    return calls;
}

}  // namespace korvu::cli
