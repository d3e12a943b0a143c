"""The browser tests' harness: the site served by scripts/web_server.py, a
headless Chromium from Debian driven over its DevTools protocol (through
python3-websocket), real key and mouse events, the canvas read back and its
cells decoded with the program's own glyph table."""
import base64
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request
import zlib

import websocket

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))

# Every wait scales with VORENDIL_WEB_TIME_SCALE (a busy machine).
TIME_SCALE = float(os.environ.get("VORENDIL_WEB_TIME_SCALE", "1"))


def scaled(seconds):
    return seconds * TIME_SCALE


# --- the local server -------------------------------------------------------


class Server:
    """scripts/web_server.py on a free port, serving directory."""

    def __init__(self, directory, isolated=True):
        self.dir = tempfile.mkdtemp(prefix="vorendil-web-server-")
        port_file = os.path.join(self.dir, "port")
        command = [sys.executable, os.path.join(SOURCE, "scripts", "web_server.py"), directory,
                   "--port", "0", "--quiet", "--port-file", port_file]
        if not isolated:
            command.append("--no-isolation")
        self.process = subprocess.Popen(command)
        deadline = time.monotonic() + scaled(20)
        while not os.path.exists(port_file):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the web server did not start")
            time.sleep(0.02)
        with open(port_file) as f:
            self.port = int(f.read())
        self.url = f"http://127.0.0.1:{self.port}/"

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        shutil.rmtree(self.dir, ignore_errors=True)


# --- the browser --------------------------------------------------------------


class ProtocolError(RuntimeError):
    pass


class Page:
    """One tab, over its own DevTools WebSocket."""

    def __init__(self, ws_url):
        self.ws = websocket.create_connection(ws_url, timeout=scaled(30), suppress_origin=True)
        self.next_id = 0
        self.events = []

    def call(self, method, **params):
        self.next_id += 1
        message_id = self.next_id
        self.ws.send(json.dumps({"id": message_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.ws.recv())
            if message.get("id") == message_id:
                if "error" in message:
                    raise ProtocolError(f"{method}: {message['error']}")
                return message.get("result", {})
            if "method" in message:
                self.events.append(message)

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True,
                           awaitPromise=True)
        if "exceptionDetails" in result:
            raise ProtocolError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def wait_for(self, expression, timeout, what=None):
        """Polls expression until it is truthy; returns its value, or
        raises with what it last was."""
        deadline = time.monotonic() + scaled(timeout)
        value = None
        while True:
            value = self.evaluate(expression)
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out after {scaled(timeout):.0f} s waiting for "
                                     f"{what or expression}; last value {value!r}")
            time.sleep(0.03)

    def held(self):
        """The requests held so far (see Browser.new_page), by address."""
        self.evaluate("1")  # takes in the events sent so far
        return [e["params"] for e in self.events if e.get("method") == "Fetch.requestPaused"]

    def let_go(self):
        """Lets every held request go on, and holds no more."""
        for request in self.held():
            self.call("Fetch.continueRequest", requestId=request["requestId"])
        self.events = [e for e in self.events if e.get("method") != "Fetch.requestPaused"]
        self.call("Fetch.disable")

    def close(self):
        try:
            self.ws.close()
        except Exception:
            pass


class Browser:
    """A headless Chromium of its own (a fresh profile, a free debugging port)."""

    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="vorendil-web-chromium-")
        executable = (os.environ.get("VORENDIL_CHROMIUM") or shutil.which("chromium")
                      or "/usr/bin/chromium")
        # Chromium refuses to start its sandbox as root; anyone else keeps it.
        sandbox = ["--no-sandbox"] if hasattr(os, "geteuid") and os.geteuid() == 0 else []
        self.process = subprocess.Popen(
            [executable, "--headless=new", *sandbox, "--disable-gpu",
             # Nothing of the browser's own reaches for the network: the
             # tests talk to 127.0.0.1 only.
             "--disable-background-networking", "--disable-component-update",
             "--disable-sync", "--disable-quic",
             "--no-first-run", "--no-default-browser-check", "--disable-extensions",
             "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
             "--disable-backgrounding-occluded-windows", "--force-device-scale-factor=1",
             "--window-size=900,700", f"--user-data-dir={self.profile}",
             "--remote-debugging-port=0", "about:blank"],
            # Its own temporary files (the profile's lock socket among them,
            # which a browser ended by a signal leaves) go with the profile.
            env=dict(os.environ, TMPDIR=self.profile),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.monotonic() + scaled(60)
        while True:
            if os.path.exists(port_file):
                with open(port_file) as f:
                    lines = f.read().split()
                if len(lines) >= 2:
                    self.port = int(lines[0])
                    break
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("Chromium did not start")
            time.sleep(0.05)

    def new_page(self, url, device_scale=None, before_load=None, hold=None):
        """A new tab that opens url; before_load is a script run in every
        document of the tab before the document's own; requests for
        addresses that match the pattern hold wait until Page.let_go."""
        request = urllib.request.Request(
            f"http://127.0.0.1:{self.port}/json/new?about:blank", method="PUT")
        with urllib.request.urlopen(request, timeout=scaled(30)) as response:
            target = json.loads(response.read())
        page = Page(target["webSocketDebuggerUrl"])
        page.target_id = target["id"]
        page.call("Page.enable")
        page.call("Runtime.enable")
        if device_scale:
            page.call("Emulation.setDeviceMetricsOverride", width=900, height=700,
                      deviceScaleFactor=device_scale, mobile=False)
        if before_load:
            page.call("Page.addScriptToEvaluateOnNewDocument", source=before_load)
        if hold:
            page.call("Fetch.enable", patterns=[{"urlPattern": hold, "requestStage": "Request"}])
        page.call("Page.navigate", url=url)
        return page

    def close_page(self, page):
        page.close()
        try:
            urllib.request.urlopen(f"http://127.0.0.1:{self.port}/json/close/{page.target_id}",
                                   timeout=scaled(10)).read()
        except Exception:
            pass

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


# --- keys -----------------------------------------------------------------------

# Key, code and Windows virtual-key code of the keys the tests type; a
# character not listed is typed as itself on its US-layout key.
NAMED_KEYS = {
    "Enter": ("Enter", "Enter", 13, "\r"),
    "Backspace": ("Backspace", "Backspace", 8, ""),
    "Escape": ("Escape", "Escape", 27, ""),
    "Tab": ("Tab", "Tab", 9, ""),
    "Alt": ("Alt", "AltLeft", 18, ""),
    "Control": ("Control", "ControlLeft", 17, ""),
    "Shift": ("Shift", "ShiftLeft", 16, ""),
    "Pause": ("Pause", "Pause", 19, ""),
    "F5": ("F5", "F5", 116, ""),
}
MODIFIER_BITS = {"Alt": 1, "Control": 2, "Meta": 4, "Shift": 8}


def char_key(ch):
    if ch.isalpha() and ch.isascii():
        return (ch, "Key" + ch.upper(), ord(ch.upper()), ch)
    if ch.isdigit():
        return (ch, "Digit" + ch, ord(ch), ch)
    punctuation = {".": ("Period", 190), "+": ("Equal", 187), "-": ("Minus", 189),
                   " ": ("Space", 32), "=": ("Equal", 187), ",": ("Comma", 188)}
    code, vk = punctuation[ch]
    return (ch, code, vk, ch)


def key_event(page, kind, key_info, modifiers=0, keypad=False):
    key, code, vk, text = key_info
    params = {"type": kind, "key": key, "code": code, "windowsVirtualKeyCode": vk,
              "nativeVirtualKeyCode": vk, "modifiers": modifiers}
    if keypad:
        params["isKeypad"] = True
        params["location"] = 3
    if kind == "keyDown" and text:
        params["text"] = text
        params["unmodifiedText"] = text
    elif kind == "keyDown":
        params["type"] = "rawKeyDown"
    page.call("Input.dispatchKeyEvent", **params)


def press(page, name, modifiers=0):
    key_info = NAMED_KEYS.get(name) or char_key(name)
    key_event(page, "keyDown", key_info, modifiers)
    key_event(page, "keyUp", key_info, modifiers)


def type_text(page, text):
    for ch in text:
        press(page, "Enter" if ch == "\n" else ch)


def chord(page, modifier_names, name):
    """Holds the modifiers, presses name, lets them go."""
    bits = 0
    for m in modifier_names:
        bits |= MODIFIER_BITS[m]
        key_event(page, "keyDown", NAMED_KEYS[m], bits)
    press(page, name, bits)
    for m in reversed(modifier_names):
        bits &= ~MODIFIER_BITS[m]
        key_event(page, "keyUp", NAMED_KEYS[m], bits)


# --- pixels and cells ------------------------------------------------------------------


def decode_png(data):
    """RGBA rows of an 8-bit, non-interlaced RGB or RGBA PNG (Chromium's
    screenshots)."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    at = 8
    idat = b""
    width = height = channels = 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or interlace != 0 or colour not in (2, 6):
                raise ValueError("unexpected PNG format")
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    raw = zlib.decompress(idat)
    stride = width * channels
    rows = []
    previous = bytearray(stride)
    at = 0
    for _ in range(height):
        filter_type = raw[at]
        line = bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if filter_type == 1:
                line[i] = (line[i] + a) & 255
            elif filter_type == 2:
                line[i] = (line[i] + b) & 255
            elif filter_type == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif filter_type == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                predictor = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + predictor) & 255
        rows.append(bytes(line))
        previous = line
    return Picture.from_rows(width, height, rows, channels)


class Picture:
    """Pixels as 0xRRGGBB integers, rows from the top."""

    def __init__(self, width, height, pixels):
        self.width, self.height, self.pixels = width, height, pixels

    @staticmethod
    def from_rows(width, height, rows, channels):
        pixels = []
        for line in rows:
            for x in range(width):
                r, g, b = line[x * channels:x * channels + 3]
                pixels.append(r << 16 | g << 8 | b)
        return Picture(width, height, pixels)

    @staticmethod
    def from_rgba(width, height, data):
        pixels = [data[i] << 16 | data[i + 1] << 8 | data[i + 2] for i in range(0, len(data), 4)]
        return Picture(width, height, pixels)

    def at(self, x, y):
        return self.pixels[y * self.width + x]


def load_glyphs(build_dir):
    """The program's 8 x 16 glyphs, from the table the build generated: a
    dictionary from each glyph's 128 set/unset pixels to its code (the
    first code with that picture)."""
    source = os.path.join(build_dir, "host", "src", "screen", "builtin_glyphs.cpp")
    with open(source) as f:
        text = f.read()
    start = text.index("builtin_glyphs_8x16[32768] = {")
    body = text[start:text.index("};", start)]
    body = re.sub(r"//[^\n]*", "", body.split("{", 1)[1])
    values = [int(v) for v in re.findall(r"\d+", body)]
    if len(values) != 32768:
        raise ValueError(f"the glyph table has {len(values)} bytes")
    glyphs = {}
    for code in range(256):
        bits = tuple(1 if v else 0 for v in values[code * 128:(code + 1) * 128])
        glyphs.setdefault(bits, code)
    return glyphs


CP437_HIGH = ("ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
              "└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■ ")


def cp437_char(code):
    if code in (0, 255):
        return " "
    if 32 <= code < 127:
        return chr(code)
    if code >= 128:
        return CP437_HIGH[code - 128]
    return "\ufffd"


def frame_pixels(picture, width=640):
    """A canvas of n x the frame's size as the frame: every n x n block must
    be one colour (nearest filtering); None when one is not."""
    n = picture.width // width
    if n <= 1:
        return picture
    height = picture.height // n
    pixels = []
    for y in range(height):
        for x in range(width):
            p = picture.at(x * n, y * n)
            for dy in range(n):
                for dx in range(n):
                    if picture.at(x * n + dx, y * n + dy) != p:
                        raise AssertionError(f"frame pixel {x},{y} is not one {n} x {n} block")
            pixels.append(p)
    return Picture(width, height, pixels)


class Cell:
    def __init__(self, ch, fg, bg, exact):
        self.ch, self.fg, self.bg, self.exact = ch, fg, bg, exact


def decode_cells(picture, glyphs, columns=80, rows=25, cell_w=8, cell_h=16):
    """Each cell as the glyph whose picture it is, drawn in two colours;
    exact is False for a cell that is no glyph (the lit cursor)."""
    screen = []
    for row in range(rows):
        line = []
        for col in range(columns):
            x0, y0 = col * cell_w, row * cell_h
            colours = {}
            for y in range(y0, y0 + cell_h):
                for x in range(x0, x0 + cell_w):
                    p = picture.at(x, y)
                    colours[p] = colours.get(p, 0) + 1
            if len(colours) == 1:
                (only,) = colours
                line.append(Cell(" ", only, only, True))
                continue
            if len(colours) > 2:
                line.append(Cell("\ufffd", None, None, False))
                continue
            a, b = colours
            found = None
            for fg, bg in ((a, b), (b, a)):
                bits = tuple(1 if picture.at(x, y) == fg else 0
                             for y in range(y0, y0 + cell_h) for x in range(x0, x0 + cell_w))
                if bits in glyphs:
                    found = Cell(cp437_char(glyphs[bits]), fg, bg, True)
                    break
            line.append(found or Cell("\ufffd", None, None, False))
        screen.append(line)
    return screen


def row_text(screen, row):
    """Row (1-based) as text, trailing blanks and the cursor removed."""
    return "".join(c.ch for c in screen[row - 1]).rstrip(" \ufffd")


# The VGA colours of the text attributes' foreground and background.
VGA = [0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
       0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF]


class Session:
    """A page of the site with its program, its canvas read back."""

    def __init__(self, browser, url, glyphs, device_scale=None, before_load=None, hold=None):
        self.browser = browser
        self.glyphs = glyphs
        self.page = browser.new_page(url, device_scale, before_load, hold)

    def close(self):
        self.browser.close_page(self.page)

    def navigations(self):
        """How many times the tab's top document was navigated since it was
        opened (a reload counts)."""
        self.page.evaluate("1")  # takes in the events sent so far
        return sum(1 for e in self.page.events if e.get("method") == "Page.frameNavigated"
                   and "parentId" not in e["params"]["frame"])

    def state(self, field):
        return self.page.evaluate(f"window.vorendilPageState && window.vorendilPageState.{field}")

    def canvas_picture(self):
        """The canvas's pixels, as the page reads them back."""
        data = self.page.evaluate(
            "(() => { const c = document.getElementById('screen');"
            " const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
            " let s = ''; const step = 0x8000;"
            " for (let i = 0; i < d.length; i += step)"
            "   s += String.fromCharCode.apply(null, d.subarray(i, i + step));"
            " return [c.width, c.height, btoa(s)]; })()")
        width, height, encoded = data
        return Picture.from_rgba(width, height, base64.b64decode(encoded))

    def screenshot(self):
        """What the page shows where the canvas is, as composited."""
        box = self.page.evaluate(
            "(() => { const r = document.getElementById('screen').getBoundingClientRect();"
            " return [r.left, r.top, r.width, r.height]; })()")
        result = self.page.call("Page.captureScreenshot", format="png",
                                clip={"x": box[0], "y": box[1], "width": box[2],
                                      "height": box[3], "scale": 1})
        return decode_png(base64.b64decode(result["data"]))

    def mouse(self, kind, row, col, clicks=1):
        """A left-button mouse event at the middle of cell (row, col), 1-based."""
        left, top = self.page.evaluate(
            "(() => { const r = document.getElementById('screen').getBoundingClientRect();"
            " return [r.left, r.top]; })()")
        params = {"type": kind, "x": left + (col - 1) * 8 + 4, "y": top + (row - 1) * 16 + 8,
                  "button": "left", "clickCount": clicks}
        params["buttons"] = 0 if kind == "mouseReleased" else 1
        if kind == "mouseMoved":
            params.pop("clickCount")
        self.page.call("Input.dispatchMouseEvent", **params)

    def screen(self):
        return decode_cells(frame_pixels(self.canvas_picture()), self.glyphs)

    def row(self, row):
        return row_text(self.screen(), row)

    def wait_row(self, row, text, timeout=30):
        deadline = time.monotonic() + scaled(timeout)
        last = None
        while True:
            screen = self.screen()
            last = row_text(screen, row)
            if last == text:
                return screen
            if time.monotonic() > deadline:
                dump = "\n".join(f"{r + 1:2} |{row_text(screen, r + 1)}" for r in range(25))
                raise AssertionError(f"row {row} is {last!r}, not {text!r}, after "
                                     f"{scaled(timeout):.0f} s:\n{dump}")
            time.sleep(0.03)

    def wait_running(self, timeout=60):
        self.page.wait_for("window.vorendilPageState && window.vorendilPageState.phase",
                           timeout)
        # Guarded: a page that reloads itself once (a host without the
        # isolation headers) has no state for a moment.
        self.page.wait_for("window.vorendilPageState && window.vorendilPageState.framesDrawn > 0",
                           timeout,
                           "the first frame")
