// The floor that the calculator is measured against: a FreeGLUT window that
// shows one 640 x 400 BGRA texture, drawn as one quad with nearest filtering,
// the way the calculator presents its frames, and nothing else.
//
// The picture stands in for the calculator's first screen on an 8 x 16 cell
// grid: a block per non-blank character of "Vorendil szamologepe" (row 0) and
// "irj be egy szamot!" (row 1), the prompt "? " on row 2 and an underline
// cursor on pixel row 14 of its cell. Digits typed add a block at the cursor,
// Backspace takes the last one back, so the measuring tool sees the same
// kind of change it sees in the calculator.
//
//   baseline_glut            redraws only on demand (a key or an expose)
//   baseline_glut --cadence  draws the existing texture again and swaps every
//                            32 ms, uploads a new texture only when the
//                            picture changed, and flashes the cursor every
//                            256 ms: the cost of the calculator's old cadence
//   baseline_glut --flash    redraws on demand and for a cursor flash every
//                            260 ms, nothing else: the idle floor of a
//                            program with a flashing cursor
#include <GL/freeglut.h>
#include <GL/gl.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

constexpr int frame_width = 640;
constexpr int frame_height = 400;
constexpr int cell_width = 8;
constexpr int cell_height = 16;
constexpr int columns = frame_width / cell_width;
constexpr int redraw_period_ms = 32;
constexpr int cursor_period_ms = 256;
constexpr int flash_period_ms = 260;
constexpr int prompt_row = 2;
constexpr int prompt_end_col = 2; // first free cell after "? "
constexpr std::uint32_t ink = 0xFFAAAAAA;
constexpr std::uint32_t paper = 0xFF000000;

enum class mode { demand, cadence, flash };

struct baseline_state {
    mode how = mode::demand;
    std::vector<std::uint32_t> pixels =
        std::vector<std::uint32_t>(frame_width * frame_height, paper);
    GLuint texture = 0;
    bool picture_changed = true; // the texture does not hold the picture yet
    int cursor_col = prompt_end_col;
    bool cursor_visible = true;
    long long last_flash_ms = 0;
};

baseline_state state;

long long monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// A character's stand-in glyph: a block inside the cell, clear of the
// cursor's pixel row so that typing and flashing touch different rows.
void paint_cell(int row, int col, bool filled) {
    for (int y = 2; y < 13; ++y) {
        std::uint32_t* line = &state.pixels[static_cast<size_t>(
            (row * cell_height + y) * frame_width + col * cell_width)];
        for (int x = 1; x < 7; ++x) line[x] = filled ? ink : paper;
    }
}

void paint_cursor(bool visible) {
    std::uint32_t* line = &state.pixels[static_cast<size_t>(
        (prompt_row * cell_height + 14) * frame_width + state.cursor_col * cell_width)];
    for (int x = 0; x < cell_width; ++x) line[x] = visible ? ink : paper;
}

void paint_text(int row, const char* text) {
    for (int col = 0; text[col] != '\0' && col < columns; ++col) {
        if (text[col] != ' ') paint_cell(row, col, true);
    }
}

void upload_if_changed() {
    if (!state.picture_changed) return;
    glBindTexture(GL_TEXTURE_2D, state.texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, frame_width, frame_height, GL_BGRA, GL_UNSIGNED_BYTE,
                    state.pixels.data());
    state.picture_changed = false;
}

void display() {
    upload_if_changed();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2i(0, 0);
    glTexCoord2f(1, 0);
    glVertex2i(frame_width, 0);
    glTexCoord2f(1, 1);
    glVertex2i(frame_width, frame_height);
    glTexCoord2f(0, 1);
    glVertex2i(0, frame_height);
    glEnd();
    glutSwapBuffers();
}

void picture_changed() {
    state.picture_changed = true;
    if (state.how != mode::cadence) glutPostRedisplay();
}

void key_pressed(unsigned char key, int, int) {
    if (key >= '0' && key <= '9' && state.cursor_col < columns - 1) {
        paint_cursor(false);
        paint_cell(prompt_row, state.cursor_col, true);
        ++state.cursor_col;
        paint_cursor(state.cursor_visible);
        picture_changed();
    } else if ((key == 8 || key == 127) && state.cursor_col > prompt_end_col) {
        paint_cursor(false);
        --state.cursor_col;
        paint_cell(prompt_row, state.cursor_col, false);
        paint_cursor(state.cursor_visible);
        picture_changed();
    }
}

void cadence_tick(int) {
    const long long now = monotonic_ms();
    if (now - state.last_flash_ms >= cursor_period_ms) {
        state.last_flash_ms = now;
        state.cursor_visible = !state.cursor_visible;
        paint_cursor(state.cursor_visible);
        state.picture_changed = true;
    }
    glutPostRedisplay();
    glutTimerFunc(redraw_period_ms, cadence_tick, 0);
}

void flash_tick(int) {
    state.cursor_visible = !state.cursor_visible;
    paint_cursor(state.cursor_visible);
    picture_changed();
    glutTimerFunc(flash_period_ms, flash_tick, 0);
}

void reshape(int width, int height) {
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, width, height, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

} // namespace

int main(int argc, char** argv) {
    glutInit(&argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--cadence") == 0) state.how = mode::cadence;
    if (argc > 1 && std::strcmp(argv[1], "--flash") == 0) state.how = mode::flash;

    paint_text(0, "Vorendil szamologepe");
    paint_text(1, "irj be egy szamot!");
    paint_cell(prompt_row, 0, true); // the "?" of the prompt
    paint_cursor(true);

    glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGBA | GLUT_DEPTH);
    glutInitWindowSize(frame_width, frame_height);
    // With no window manager FreeGLUT would open the window partly off screen.
    glutInitWindowPosition(0, 0);
    glutCreateWindow(state.how == mode::cadence ? "baseline cadence"
                     : state.how == mode::flash ? "baseline flash"
                                                : "baseline on demand");

    glGenTextures(1, &state.texture);
    glBindTexture(GL_TEXTURE_2D, state.texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, frame_width, frame_height, 0, GL_BGRA,
                 GL_UNSIGNED_BYTE, state.pixels.data());
    state.picture_changed = false;
    glEnable(GL_TEXTURE_2D);

    glutDisplayFunc(display);
    glutReshapeFunc(reshape);
    glutKeyboardFunc(key_pressed);
    if (state.how == mode::cadence) {
        state.last_flash_ms = monotonic_ms();
        glutTimerFunc(redraw_period_ms, cadence_tick, 0);
    }
    if (state.how == mode::flash) glutTimerFunc(flash_period_ms, flash_tick, 0);
    glutMainLoop();
    return 0;
}
