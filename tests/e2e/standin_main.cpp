// A stand-in for the program, for checking the harness itself: a FreeGLUT
// window titled "Untitled" that shows an 80 x 25 text screen drawn with the
// same font the harness decodes with, echoes typed characters, flashes a
// cursor line every 512 ms, holds its size at 640 x 400 and ends with code 0
// when closed. --on-close=destroy destroys the window on a close request and
// ends 400 ms later; --on-close=disconnect closes the display
// connection instead and ends 400 ms later: the two wrong endings the
// harness must tell from a window that goes with the process.
#include <GL/freeglut.h>
#include <GL/glx.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "text_font.h"

namespace {

unsigned char cells[25][80];
int cursor_row = 2, cursor_col = 2; // 0-based
std::vector<uint32_t> frame(640 * 400);

long long ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void put_line(int row, const char* text) {
    for (int i = 0; text[i] && i < 80; ++i) cells[row][i] = static_cast<unsigned char>(text[i]);
}

void render() {
    const e2e::text_font& f = e2e::program_font();
    bool cursor_on = (ms() / 256) % 2 == 1;
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c)
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 8; ++x) {
                    bool on = f.glyphs_8x16[cells[r][c] * 128 + y * 8 + x] != 0 ||
                              (cursor_on && r == cursor_row && c == cursor_col && y == 14);
                    // glDrawPixels fills from the bottom row up.
                    frame[static_cast<size_t>((399 - (r * 16 + y)) * 640 + c * 8 + x)] =
                        on ? f.text_colours[7] : f.text_colours[0];
                }
}

void display() {
    render();
    glViewport(0, 0, 640, 400);
    glClear(GL_COLOR_BUFFER_BIT);
    glRasterPos2f(-1, -1);
    glDrawPixels(640, 400, GL_BGRA, GL_UNSIGNED_BYTE, frame.data());
    glutSwapBuffers();
}

void reshape(int w, int h) {
    if (w != 640 || h != 400) glutReshapeWindow(640, 400);
}

void keyboard(unsigned char key, int, int) {
    if (key == 13) {
        cursor_row = cursor_row < 24 ? cursor_row + 1 : 24;
        cursor_col = 0;
    } else if (cursor_col < 80) {
        cells[cursor_row][cursor_col++] = key;
    }
}

void tick(int) {
    glutPostRedisplay();
    glutTimerFunc(16, tick, 0);
}

enum class on_close { exit, destroy, disconnect } ending = on_close::exit;

void linger_and_exit() {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    std::_Exit(0);
}

// Never returns: FreeGLUT would destroy the window.
void closed() {
    if (ending == on_close::exit) std::_Exit(0);
    Display* d = glXGetCurrentDisplay();
    if (ending == on_close::destroy) {
        XDestroyWindow(d, glXGetCurrentDrawable());
        XSync(d, False);
    } else {
        // The socket shut under Xlib, which is left as it is: the server
        // sees the connection end, as at XCloseDisplay, with no thread's
        // Xlib state torn down.
        shutdown(ConnectionNumber(d), SHUT_RDWR);
    }
    linger_and_exit();
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--on-close=destroy") == 0) ending = on_close::destroy;
        if (std::strcmp(argv[i], "--on-close=disconnect") == 0) ending = on_close::disconnect;
    }
    std::memset(cells, 32, sizeof cells);
    put_line(0, "Vorendil szamologepe");
    put_line(1, "irj be egy szamot!");
    put_line(2, "? ");
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGBA);
    glutInitWindowSize(640, 400);
    glutInitWindowPosition(20, 20);
    glutCreateWindow("Untitled");
    glutDisplayFunc(display);
    glutReshapeFunc(reshape);
    glutKeyboardFunc(keyboard);
    glutCloseFunc(closed);
    glutTimerFunc(16, tick, 0);
    glutMainLoop();
    return 0;
}
