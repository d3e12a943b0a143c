// The least a threaded WebAssembly program does before its first screen:
// main runs on a worker (the page's thread never waits), with the same pool
// of workers, the same fixed shared memory and the same kind of factory as
// the calculator's page, and its first act is to have the page draw one
// glyph. The first-screen figure of the web build is compared with this
// page's first paint, and with the plain page's.
#include <emscripten.h>
#include <emscripten/threading.h>

int main() {
    MAIN_THREAD_ASYNC_EM_ASM({ Module.drawGlyph(); });
    emscripten_exit_with_live_runtime();
}
