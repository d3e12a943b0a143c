#!/usr/bin/env python3
"""The web build end to end in a real headless Chromium: the site served
locally, real key events typed, the canvas read back and decoded into the
program's glyph cells.

Usage: web_test.py [BUILD_DIR] [unittest arguments]   (default build/web)
Environment: VORENDIL_WEB_TIME_SCALE multiplies every timeout."""
import os
import shutil
import sys
import tempfile
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import browser as b  # noqa: E402

BUILD = os.path.abspath(os.path.join(b.SOURCE, "build", "web"))

TITLE = "Vorendil szamologepe"
FIRST_QUESTION = "irj be egy szamot!"
SECOND_QUESTION = "irj be egy masik szamot!"
SUM_HEADING = "a 2 szam osszege:"
MORE_QUESTION = "akarsz meg osszeadni? (i/n)"
WRONG_LETTER = "nem jo betut irtal be!"
FAREWELL = "koszonom hogy hasznaltad a szoftvert!"
END_PROMPT = "Press any key to continue"


class WebTest(unittest.TestCase):
    browser = None

    @classmethod
    def setUpClass(cls):
        cls.glyphs = b.load_glyphs(BUILD)
        cls.site = b.Server(os.path.join(BUILD, "site"))
        cls.faults = b.Server(os.path.join(BUILD, "faults-site"))
        cls.browser = b.Browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        cls.site.close()
        cls.faults.close()

    def open(self, url=None):
        s = b.Session(self.browser, url or self.site.url, self.glyphs)
        self.addCleanup(s.close)
        s.wait_running()
        return s

    def open_fault(self, fault):
        query = urllib.parse.urlencode({"arg": "--vorendil-fault=" + fault})
        return self.open(self.faults.url + "?" + query)

    def status(self, s):
        return s.page.evaluate("document.getElementById('status').textContent")

    def wait_ended(self, s, timeout=30):
        s.page.wait_for("window.vorendilPageState.phase === 'ended'", timeout, "the end")
        return s.state("exitCode")

    # --- the page and its first screen -------------------------------------

    def test_the_title_screen_is_the_programs_glyph_cells_pixel_for_pixel(self):
        s = self.open()
        screen = s.wait_row(3, "?")
        self.assertEqual(self.status(s), "Running.")
        # Its threads run in the workers the page began while it was read.
        self.assertEqual(s.state("earlyWorkers"), 4)
        self.assertEqual(s.page.evaluate("document.title"), "Vorendil")
        size = s.page.evaluate(
            "(() => { const c = document.getElementById('screen');"
            " const r = c.getBoundingClientRect(); return [c.width, c.height, r.width, r.height]; })()")
        self.assertEqual(size, [640, 400, 640, 400])
        self.assertEqual(b.row_text(screen, 1), TITLE)
        self.assertEqual(b.row_text(screen, 2), FIRST_QUESTION)
        for row in range(4, 26):
            self.assertEqual(b.row_text(screen, row), "", f"row {row}")
        # Every cell but the cursor's is one of the program's glyphs in two
        # VGA colours, exactly: light grey on black where there is text.
        for row, line in enumerate(screen, 1):
            for col, cell in enumerate(line, 1):
                if row == 3 and col == 3:
                    continue  # the cursor, lit or dark
                self.assertTrue(cell.exact, f"cell {row},{col} is no glyph")
                if cell.ch != " ":
                    self.assertEqual((cell.fg, cell.bg), (b.VGA[7], b.VGA[0]), f"cell {row},{col}")
        # What the page composites is what the canvas holds (but for the
        # cursor's cell, which may flash in between).
        shot = s.screenshot()
        canvas = s.canvas_picture()
        self.assertEqual((shot.width, shot.height), (640, 400))
        different = sum(1 for y in range(400) for x in range(640)
                        if not (32 <= y < 48 and 16 <= x < 24) and shot.at(x, y) != canvas.at(x, y))
        self.assertEqual(different, 0, "pixels differ between the screenshot and the canvas")

    def held_page(self, url=None):
        """The page with its program's script, module and workers' script
        held back: the page is read and shows what it shows before the
        program runs."""
        s = b.Session(self.browser, url or self.site.url, self.glyphs, hold="*/vorendil.*")
        self.addCleanup(s.close)
        s.page.wait_for("window.vorendilFirstScreen", 30, "the first screen")
        s.page.wait_for("window.vorendilPageState", 30, "the page's script")
        deadline = time.monotonic() + b.scaled(30)
        while not s.page.held():
            if time.monotonic() > deadline:
                raise AssertionError("the page never asked for the program")
            time.sleep(0.03)
        self.assertEqual(s.state("framesDrawn"), 0)
        self.assertEqual(s.state("phase"), "loading")
        return s

    def test_the_first_screen_is_shown_before_the_program_runs_and_is_its_own(self):
        s = self.held_page()
        early = s.canvas_picture()
        screen = b.decode_cells(b.frame_pixels(early), self.glyphs)
        self.assertEqual([b.row_text(screen, r) for r in (1, 2, 3)],
                         [TITLE, FIRST_QUESTION, "?"])
        for row in range(4, 26):
            self.assertEqual(b.row_text(screen, row), "", f"row {row}")
        # The cursor after the prompt, lit.
        self.assertFalse(screen[2][2].exact)
        time.sleep(0.3)
        self.assertEqual(s.state("framesDrawn"), 0, "the program ran while its program was held")
        s.page.let_go()
        s.wait_running()
        self.assertEqual(self.status(s), "Running.")
        # The program's own first screen is the same picture, but for the
        # cursor's cell, which flashes.
        now = s.canvas_picture()
        different = [(x, y) for y in range(400) for x in range(640)
                     if not (32 <= y < 48 and 16 <= x < 24) and now.at(x, y) != early.at(x, y)]
        self.assertEqual(different[:5], [], "the program's first screen is not the page's")

    def test_keys_typed_before_the_program_runs_are_typed_once_it_does(self):
        s = self.held_page()
        b.type_text(s.page, "12")
        b.press(s.page, "Backspace")
        b.type_text(s.page, "x5")  # x is refused by the line editor
        s.page.let_go()
        s.wait_running()
        s.wait_row(3, "? 15")
        b.type_text(s.page, "\n")
        s.wait_row(4, SECOND_QUESTION)

    def test_a_browser_without_atomics_wait_async_is_sent_each_band(self):
        # The page then draws what the program sends it as calls on its thread.
        s = b.Session(self.browser, self.site.url, self.glyphs,
                      before_load="delete Atomics.waitAsync;")
        self.addCleanup(s.close)
        s.wait_running()
        self.assertEqual(s.page.evaluate("typeof Atomics.waitAsync"), "undefined")
        self.assertEqual(b.row_text(s.wait_row(3, "?"), 1), TITLE)
        b.type_text(s.page, "42")
        s.wait_row(3, "? 42")

    def test_at_device_pixel_ratio_2_each_frame_pixel_is_2_by_2_device_pixels(self):
        s = b.Session(self.browser, self.site.url, self.glyphs, device_scale=2)
        self.addCleanup(s.close)
        s.wait_running()
        # wait_row reads the canvas back and requires every 2 x 2 block to be
        # one colour before it decodes the cells.
        screen = s.wait_row(3, "?")
        self.assertEqual(b.row_text(screen, 1), TITLE)
        size = s.page.evaluate(
            "(() => { const c = document.getElementById('screen');"
            " const r = c.getBoundingClientRect(); return [c.width, c.height, r.width, r.height]; })()")
        self.assertEqual(size, [1280, 800, 640, 400])

    # --- hosts that cannot send the isolation headers -----------------------

    def plain_server(self, site=None):
        """The site served without the two isolation headers."""
        server = b.Server(site or os.path.join(BUILD, "site"), isolated=False)
        self.addCleanup(server.close)
        return server

    def wait_problem(self, s):
        text = s.page.wait_for(
            "(() => { const p = document.getElementById('problem');"
            " return p && !p.hidden && p.textContent; })()", 30, "the message")
        self.assertIn("not cross-origin isolated", text)
        self.assertIn("Cross-Origin-Embedder-Policy: require-corp", text)
        self.assertIn("not cross-origin isolated", self.status(s))
        self.assertEqual(s.state("phase"), "failed")
        return text

    def test_an_isolated_page_registers_no_service_worker(self):
        s = self.open()
        s.wait_row(3, "?")
        self.assertEqual(s.page.evaluate(
            "navigator.serviceWorker.getRegistrations().then(r => r.length)"), 0)
        self.assertEqual(s.navigations(), 1)

    def test_a_site_served_without_the_headers_starts_after_one_reload(self):
        s = b.Session(self.browser, self.plain_server().url, self.glyphs)
        self.addCleanup(s.close)
        s.wait_running()
        screen = s.wait_row(3, "?")
        self.assertEqual(b.row_text(screen, 1), TITLE)
        self.assertTrue(s.page.evaluate("self.crossOriginIsolated"))
        self.assertEqual(s.page.evaluate("performance.getEntriesByType('navigation')[0].type"),
                         "reload")
        self.assertEqual(s.navigations(), 2)
        # A reload of the page, now served through the worker, starts it at once.
        s.page.evaluate("location.reload()")
        s.page.wait_for("window.vorendilPageState && window.vorendilPageState.framesDrawn > 0",
                        30, "the first frame after a reload")
        self.assertTrue(s.page.evaluate("self.crossOriginIsolated"))
        self.assertEqual(s.navigations(), 3)

    def test_a_service_worker_that_does_not_isolate_gives_up_after_one_reload(self):
        # The same site with a worker that adds no headers: the page reloads
        # once, then says why it cannot start, and stays.
        broken = tempfile.mkdtemp(prefix="vorendil-web-site-")
        self.addCleanup(shutil.rmtree, broken, ignore_errors=True)
        shutil.copytree(os.path.join(BUILD, "site"), broken, dirs_exist_ok=True)
        with open(os.path.join(broken, "isolation.js"), "w") as f:
            f.write("self.addEventListener('install', () => self.skipWaiting());\n"
                    "self.addEventListener('activate', e => e.waitUntil(self.clients.claim()));\n")
        s = b.Session(self.browser, self.plain_server(broken).url, self.glyphs)
        self.addCleanup(s.close)
        self.assertIn("did not make it so after a reload", self.wait_problem(s))
        time.sleep(b.scaled(1))
        self.assertEqual(s.navigations(), 2)
        self.assertIn("did not make it so", self.status(s))

    def test_a_site_without_its_program_says_so(self):
        for missing, text in (("vorendil.js", "program (vorendil.js) could not be loaded"),
                              ("vorendil.wasm", "module (vorendil.wasm) could not be loaded")):
            with self.subTest(missing=missing):
                site = tempfile.mkdtemp(prefix="vorendil-web-site-")
                self.addCleanup(shutil.rmtree, site, ignore_errors=True)
                shutil.copytree(os.path.join(BUILD, "site"), site, dirs_exist_ok=True)
                os.remove(os.path.join(site, missing))
                server = b.Server(site)
                self.addCleanup(server.close)
                s = b.Session(self.browser, server.url, self.glyphs)
                self.addCleanup(s.close)
                shown = s.page.wait_for(
                    "(() => { const p = document.getElementById('problem');"
                    " return p && !p.hidden && p.textContent; })()", 30, "the message")
                self.assertIn(text, shown)
                self.assertEqual(s.state("phase"), "failed")

    def test_without_service_workers_the_page_says_why_it_cannot_start(self):
        s = b.Session(self.browser, self.plain_server().url, self.glyphs,
                      before_load="delete Navigator.prototype.serviceWorker;")
        self.addCleanup(s.close)
        self.assertIn("no service workers", self.wait_problem(s))
        self.assertEqual(s.navigations(), 1)

    # --- the dialogue ----------------------------------------------------------

    def test_the_whole_exchange_then_the_end_screen_and_a_restart(self):
        s = self.open()
        s.wait_row(3, "?")
        # "a" is refused at a number; Backspace takes the "9" back.
        b.type_text(s.page, "3a9")
        s.wait_row(3, "? 39")
        b.press(s.page, "Backspace")
        s.wait_row(3, "? 3")
        b.press(s.page, "Enter")
        s.wait_row(5, "?")
        b.type_text(s.page, "4.5\n")
        screen = s.wait_row(8, MORE_QUESTION)
        self.assertEqual("".join(c.ch for c in screen[6])[:5], " 7.5 ")
        b.type_text(s.page, "x\n")
        s.wait_row(11, MORE_QUESTION)
        b.type_text(s.page, "n\n")
        screen = s.wait_row(25, END_PROMPT)
        expected = [TITLE, FIRST_QUESTION, "? 3", SECOND_QUESTION, "? 4.5", SUM_HEADING, " 7.5",
                    MORE_QUESTION, "? x", WRONG_LETTER, MORE_QUESTION, "? n", FAREWELL]
        for row, text in enumerate(expected, 1):
            self.assertEqual(b.row_text(screen, row), text, f"row {row}")
        self.assertEqual(s.state("phase"), "running", "ended before a key at the end prompt")
        b.press(s.page, " ")
        self.assertEqual(self.wait_ended(s), 0)
        self.assertEqual(self.status(s), "The program ended with exit code 0.")
        self.assertTrue(s.page.evaluate(
            "!document.getElementById('ended').hidden &&"
            " document.getElementById('screen-box').classList.contains('ended')"))
        # The last screen stays under the dimming.
        self.assertEqual(s.row(25), END_PROMPT)
        shot = s.screenshot()
        self.assertLess(max((shot.at(x, 8) >> 16) & 255 for x in range(160)), b.VGA[7] >> 16,
                        "the screen is not dimmed")
        # Restarted, the program starts over from its title.
        s.page.evaluate("document.getElementById('restart').click()")
        s.wait_row(3, "?")
        self.assertEqual(s.row(1), TITLE)
        self.assertEqual(s.row(4), "")
        self.assertEqual(s.state("starts"), 2)
        b.type_text(s.page, "1\n")
        s.wait_row(5, "?")

    def test_the_keypad_types_by_its_place_and_its_decimal_key_types_a_point(self):
        s = self.open()
        s.wait_row(3, "?")
        # A German keypad's decimal key gives ","; it types "." as in the window.
        for key, code, vk in (("4", "Numpad4", 100), (",", "NumpadDecimal", 110),
                              ("5", "Numpad5", 101)):
            b.key_event(s.page, "keyDown", (key, code, vk, key), keypad=True)
            b.key_event(s.page, "keyUp", (key, code, vk, key), keypad=True)
        s.wait_row(3, "? 4.5")

    def test_pause_holds_the_program_and_the_next_key_resumes_it_untyped(self):
        s = self.open()
        s.wait_row(3, "?")
        b.press(s.page, "Pause")
        b.type_text(s.page, "5")
        b.type_text(s.page, "6")
        s.wait_row(3, "? 6")

    def test_a_double_click_and_a_drag_copy_the_screens_text(self):
        s = self.open()
        s.wait_row(3, "?")
        b.type_text(s.page, "3\n4.5\n")
        s.wait_row(8, MORE_QUESTION)
        # A double-click on the sum selects it as one word.
        for clicks in (1, 2):
            s.mouse("mousePressed", 7, 3, clicks)
            s.mouse("mouseReleased", 7, 3, clicks)
        s.page.wait_for("window.vorendilPageState.copied === '7.5'", 30, "the sum copied")
        # A drag copies from cell to cell in reading order, trailing blanks
        # of each row removed.
        s.mouse("mousePressed", 2, 5)
        s.mouse("mouseMoved", 1, 10)
        s.mouse("mouseMoved", 1, 1)
        s.mouse("mouseReleased", 1, 1)
        s.page.wait_for("window.vorendilPageState.copied === 'Vorendil szamologepe\\nirj b'", 30,
                        "the drag's text copied")
        # Shown inverted over the screen; the program's screen is untouched.
        shot = s.screenshot()
        self.assertEqual(shot.at(0, 0), 0xFFFFFF, "the selected cell is not inverted")
        self.assertEqual(shot.at(0, 40), 0x000000, "an unselected cell is inverted")
        self.assertEqual(s.canvas_picture().at(0, 0), 0x000000)
        self.assertEqual(s.row(1), TITLE)
        # A plain click clears the selection and copies nothing.
        s.mouse("mousePressed", 12, 30)
        s.mouse("mouseReleased", 12, 30)
        s.page.wait_for("document.getElementById('selection').style.display === 'none'", 30,
                        "the selection cleared")
        self.assertEqual(s.screenshot().at(0, 0), 0x000000, "the cleared cell is still inverted")
        self.assertEqual(s.page.evaluate("window.vorendilPageState.copied"),
                         "Vorendil szamologepe\nirj b")

    def test_break_ends_the_program_with_code_0(self):
        s = self.open()
        s.wait_row(3, "?")
        b.chord(s.page, ["Control"], "Pause")
        self.assertEqual(self.wait_ended(s), 0)
        self.assertNotEqual(s.row(25), END_PROMPT)

    def test_a_paste_is_typed_through_the_line_editor(self):
        s = self.open()
        s.wait_row(3, "?")
        s.page.evaluate(
            "(() => { const d = new DataTransfer(); d.setData('text/plain', '12a3\\n4.5\\n');"
            " document.getElementById('screen').dispatchEvent(new ClipboardEvent('paste',"
            " { clipboardData: d, bubbles: true, cancelable: true })); })()")
        # "a" is refused as typed; the line end is Enter.
        screen = s.wait_row(8, MORE_QUESTION)
        self.assertEqual(b.row_text(screen, 3), "? 123")
        self.assertEqual(b.row_text(screen, 5), "? 4.5")
        self.assertEqual(b.row_text(screen, 7), " 127.5")

    def test_the_browser_keeps_its_own_shortcuts(self):
        s = self.open()
        s.wait_row(3, "?")
        kept = s.page.evaluate(
            "(() => { const out = [];"
            " for (const [key, code, ctrl] of [['F5', 'F5', false], ['r', 'KeyR', true],"
            "   ['1', 'Digit1', false]]) {"
            "   const e = new KeyboardEvent('keydown', { key, code, ctrlKey: ctrl,"
            "     bubbles: true, cancelable: true });"
            "   document.dispatchEvent(e); out.push(e.defaultPrevented);"
            "   document.dispatchEvent(new KeyboardEvent('keyup', { key, code, ctrlKey: ctrl,"
            "     bubbles: true, cancelable: true })); }"
            " return out; })()")
        self.assertEqual(kept, [False, False, True], "F5, Ctrl+R left to the browser; 1 typed")
        s.wait_row(3, "? 1")

    # --- full screen -------------------------------------------------------------

    def test_alt_enter_cycles_through_full_screen_and_back(self):
        s = self.open()
        s.wait_row(3, "?")
        expected = [(1, 0), (1, 1), (2, 0), (2, 1), (0, 0)]
        for step, (mode, smooth) in enumerate(expected, 1):
            b.chord(s.page, ["Alt"], "Enter")
            s.page.wait_for(
                f"window.vorendilPageState.fullscreenMode === {mode} &&"
                f" window.vorendilPageState.smooth === {smooth} &&"
                f" (document.fullscreenElement !== null) === {'true' if mode else 'false'}",
                30, f"step {step} of the cycle")
            if mode == 2:
                ratio = s.page.evaluate(
                    "(() => { const r = document.getElementById('screen')"
                    ".getBoundingClientRect(); return r.width / r.height; })()")
                self.assertAlmostEqual(ratio, 1.6, delta=0.02)
        # Alt+Enter typed nothing; the program goes on.
        self.assertEqual(s.row(3), "?")
        b.type_text(s.page, "2\n")
        s.wait_row(5, "?")

    # --- message boxes ---------------------------------------------------------------

    def wait_box(self, s, title):
        return s.page.wait_for(
            "(() => { const d = document.getElementById('box');"
            " return d.open && document.getElementById('box-title').textContent; })()",
            30, f"the box \"{title}\"")

    def box_buttons(self, s):
        return s.page.evaluate(
            "Array.from(document.querySelectorAll('#box-buttons button')).map(b => b.textContent)")

    def test_an_error_box_answered_yes_goes_on_with_the_next_statement(self):
        s = self.open_fault("error:5:3")
        self.assertEqual(self.wait_box(s, "Unhandled Error #5"), "Unhandled Error #5")
        self.assertEqual(self.box_buttons(s), ["Yes", "No"])
        text = s.page.evaluate("document.getElementById('box-text').textContent")
        self.assertIn("Illegal function call", text)
        # Escape does nothing in a Yes/No box; Return answers Yes.
        b.press(s.page, "Escape")
        time.sleep(b.scaled(0.3))
        self.assertTrue(s.page.evaluate("document.getElementById('box').open"))
        b.press(s.page, "Enter")
        # The input read nothing and printed no prompt; line 4 follows.
        screen = s.wait_row(4, "?")
        self.assertEqual(b.row_text(screen, 2), FIRST_QUESTION)
        self.assertEqual(b.row_text(screen, 3), SECOND_QUESTION)
        s.page.wait_for("!document.getElementById('box').open", 30, "the box closed")
        b.type_text(s.page, "4\n")
        screen = s.wait_row(7, MORE_QUESTION)
        self.assertEqual(b.row_text(screen, 6), " 4")
        self.assertEqual(s.state("phase"), "running")

    def test_an_error_box_answered_no_ends_without_the_end_prompt(self):
        s = self.open_fault("error:5:3")
        self.wait_box(s, "Unhandled Error #5")
        # Behind the box the program's own screen, not the first screen the
        # page drew while it was read: the input printed no prompt.
        self.assertEqual(b.row_text(s.wait_row(3, ""), 2), FIRST_QUESTION)
        s.page.evaluate(
            "Array.from(document.querySelectorAll('#box-buttons button'))"
            ".find(b => b.textContent === 'No').click()")
        self.assertEqual(self.wait_ended(s), 0)
        self.assertFalse(s.page.evaluate("document.getElementById('box').open"))
        self.assertNotEqual(s.row(25), END_PROMPT)
        self.assertEqual(self.status(s), "The program ended with exit code 0.")

    def test_a_critical_box_is_answered_by_escape_and_ends_the_program(self):
        s = self.open_fault("critical:508")
        self.assertEqual(self.wait_box(s, "Critical Error #8"), "Critical Error #8")
        self.assertEqual(self.box_buttons(s), ["OK"])
        self.assertEqual(s.page.evaluate("document.getElementById('box-text').textContent"),
                         "Out of memory")
        b.press(s.page, "Escape")
        self.assertEqual(self.wait_ended(s), 0)
        self.assertFalse(s.page.evaluate("document.getElementById('box').open"))


def main():
    global BUILD
    args = sys.argv[1:]
    if args and os.path.isdir(args[0]):
        BUILD = os.path.abspath(args.pop(0))
    unittest.main(argv=[sys.argv[0], "-v"] + args)


if __name__ == "__main__":
    main()
