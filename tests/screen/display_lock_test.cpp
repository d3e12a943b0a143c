// The program thread writing pages while a stand-in for frame production reads
// the display page on another thread, with the display_lock handshake around
// screen rebuilds. Meant to be run under ThreadSanitizer as well.
#include "screen_fixture.h"

#include <thread>
#include <vector>

namespace {

// What frame production does with the lock and the page, without pixels:
// grant a request at the start and end of a pass, read nothing while the
// word is not 0.
struct reader_thread {
    std::atomic<bool> stop{false};
    std::atomic<int> grants{0};
    std::atomic<int> passes{0};
    // No test compares this value; summing and storing it gives the reads of the page a use.
    std::atomic<uint64_t> checksum{0};
    std::thread thread;

    // The word goes from 1, requested, to 2, granted, and other values are left alone. The reader
    // calls this only outside its copy of the page, so a rebuild that waits for 2 cannot begin in
    // the middle of a read.
    void grant() {
        auto& lock = screen_state.display_lock;
        if (lock.load(std::memory_order_acquire) == 1) {
            lock.store(2, std::memory_order_release);
            grants.fetch_add(1);
        }
    }
    // The thread uses this object through the captured pointer, so finish must be called before
    // the object is destroyed; destroying a joinable std::thread ends the program.
    void start() {
        thread = std::thread([this] {
            std::vector<uint16_t> saved;
            while (!stop.load()) {
                grant();
                // A word of 2 means a rebuild may be replacing the page, and 1 means one is
                // waiting, so the pass is skipped in both cases.
                if (screen_state.display_lock.load(std::memory_order_acquire) == 0) {
                    if (const image_record* p = display_page_record()) {
                        const size_t n = static_cast<size_t>(p->width) * p->height;
                        // Sized anew in each pass, because a rebuild between passes can change the
                        // page from 80 x 25 to 40 x 25 or 80 x 50.
                        saved.resize(n);
                        copy_cells_out(cell_words(p), saved.data(), n);
                        uint64_t sum = static_cast<uint32_t>(
                                           p->cursor_row.load() + p->cursor_col.load() +
                                           p->cursor_held.load() + p->cursor_shown.load() +
                                           p->cursor_start_line.load() + p->cursor_end_line.load() +
                                           font_width_of(p->font)) +
                                       load_palette_entry(p->palette, 7);
                        for (uint16_t w : saved) sum += w;
                        checksum.store(sum);
                    }
                    passes.fetch_add(1);
                }
                // Answers a request that arrived during the read without waiting for the next
                // pass.
                grant();
                std::this_thread::yield();
            }
        });
    }
    void finish() {
        stop.store(true);
        thread.join();
    }
};

} // namespace

TEST_F(screen_test, printing_and_rebuilding_while_frames_are_read) {
    // Makes rebuilds ask for the lock, so it is set while a reader is there to grant it and
    // cleared only after the reader has been joined.
    screen_state.display_thread_running.store(1);
    reader_thread reader;
    reader.start();
    for (int i = 0; i < 100; ++i) print_line("line " + std::to_string(i));
    set_text_size(0, 40, 25, text_size_given::columns | text_size_given::rows);
    for (int i = 0; i < 50; ++i) print_line("forty " + std::to_string(i));
    set_text_size(0, 80, 25, text_size_given::columns | text_size_given::rows);
    screen_state.auto_extend = 1;
    // Row 26 lies just below the 25-row screen. With auto_extend on, this brings the switch to 50
    // rows, which is the third of the four expected grants.
    locate(26, 1);
    print_line("row 26");
    set_font(9, 0, 0);
    locate_cursor(0, 0, 1, 0, 0, locate_given::shown);
    set_screen_mode(0, 0, 1, 1, 0,
                    screen_mode_given::active_page | screen_mode_given::visible_page);
    print_line("page 1");
    const int32_t copy = copy_image(1, 0, 0);
    copy_page(copy, 1);
    free_image(copy, 1);
    reader.finish();
    screen_state.display_thread_running.store(0);
    EXPECT_EQ(error(), 0);
    EXPECT_EQ(reader.grants.load(), 4) << "two text sizes, the 80 x 50 switch and the font";
    EXPECT_EQ(screen_state.display_lock.load(), 0);
    EXPECT_EQ(page()->height, 50);
    EXPECT_EQ(row(1), "page 1");
    // Page 0 must still hold the text printed before the switch to page 1. The mask keeps the low
    // byte of the cell, its character code, which is the first letter of "row 26".
    EXPECT_EQ(read_cell_at(image_at(page_slot(0)), 26, 1) & 0xFF, 'r');
}

TEST_F(screen_test, a_rebuild_waiting_for_the_lock_gives_up_at_shutdown) {
    screen_state.display_thread_running.store(1);
    // No reader runs in this test, so nothing would ever turn the request into a grant. The stop
    // flag is set before the call so that the wait can end.
    statement_frame.stop_flag.store(1);
    set_text_size(0, 40, 25, text_size_given::columns | text_size_given::rows);
    EXPECT_EQ(page()->width, 80) << "nothing rebuilt without the grant";
    EXPECT_EQ(screen_state.display_lock.load(), 0) << "the request is withdrawn";
    // The flag is global and is cleared again so that it does not carry over into later tests.
    statement_frame.stop_flag.store(0);
}
