// The least a threaded WebAssembly program does before its first screen and
// between a key and its pixel: main runs on a worker (the page's thread never
// waits), with the same pool of workers, the same fixed shared memory and the
// same kind of factory as the calculator's page. Its first act is to have the
// page draw one glyph; then it sleeps until the page hands it a key through
// the shared memory, and has the page draw the key's cell changed. The web
// build's first screen and key to pixel are compared with this page's, and
// with the plain page's.
//
// The page chooses how the change goes back (its first argument):
//   "call"  a call queued for the page's thread (a message to it);
//   "wait"  a counter in the shared memory that the page waits on with
//           Atomics.waitAsync, bumped and woken here.
// With a second argument "hop", main hands each key on to a second thread,
// which hands it back to the page: what one more hand-over between threads
// costs.
#include <emscripten.h>
#include <emscripten/threading.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <pthread.h>

namespace {

// The words the page and the program share, in this order (the page reads
// them by these indexes).
enum word : int32_t {
    key_sequence,   // bumped and woken by the page's keydown handler
    key_lit,        // 1 for a key that lights the cell, 0 for one that darkens it
    drawn_sequence, // bumped and woken here when the page should draw ("wait")
    drawn_lit,
    words_count
};
std::atomic<int32_t> words[words_count];

// The second thread's key, for "hop": bumped and woken by main.
std::atomic<int32_t> hop_sequence{0}, hop_lit{0};

bool by_waiting = false;

void hand_back(int32_t lit) {
    if (by_waiting) {
        words[drawn_lit].store(lit, std::memory_order_relaxed);
        words[drawn_sequence].fetch_add(1, std::memory_order_release);
        emscripten_futex_wake(&words[drawn_sequence], INT_MAX);
    } else {
        MAIN_THREAD_ASYNC_EM_ASM({ Module.drawKey($0); }, lit);
    }
}

// Sleeps until the sequence moves on from seen; returns its new value.
int32_t wait_for(std::atomic<int32_t>& sequence, int32_t seen) {
    for (;;) {
        emscripten_futex_wait(&sequence, static_cast<uint32_t>(seen), INFINITY);
        const int32_t now = sequence.load(std::memory_order_acquire);
        if (now != seen) return now;
    }
}

void* hop_thread(void*) {
    int32_t seen = 0;
    for (;;) {
        seen = wait_for(hop_sequence, seen);
        hand_back(hop_lit.load(std::memory_order_relaxed));
    }
}

} // namespace

// Where the page finds the shared words.
extern "C" EMSCRIPTEN_KEEPALIVE std::atomic<int32_t>* bound_words() {
    return words;
}

int main(int argc, char** argv) {
    MAIN_THREAD_ASYNC_EM_ASM({ Module.drawGlyph(); });
    by_waiting = argc > 1 && std::strcmp(argv[1], "wait") == 0;
    const bool hop = argc > 2 && std::strcmp(argv[2], "hop") == 0;
    if (hop) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, hop_thread, nullptr) != 0) return 1;
        pthread_detach(thread);
    }
    int32_t seen = 0;
    for (;;) {
        seen = wait_for(words[key_sequence], seen);
        const int32_t lit = words[key_lit].load(std::memory_order_relaxed);
        if (hop) {
            hop_lit.store(lit, std::memory_order_relaxed);
            hop_sequence.fetch_add(1, std::memory_order_release);
            emscripten_futex_wake(&hop_sequence, INT_MAX);
        } else {
            hand_back(lit);
        }
    }
}
