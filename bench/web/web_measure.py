#!/usr/bin/env python3
"""The web build's figures in a headless Chromium, against a minimal page
(bench/web/baseline.html) measured in the same run: key to pixel, the
main thread's busy time while idle at a prompt, the first screen, and the
site's size gzipped. Not a test: it prints what it measured.

Key to pixel is timed three ways: to the draw after which the page reads
the change back from its canvas ("drawn"), to the animation frame after
that draw ("shown"), and, in a second pass of the same keys with the
browser's trace taken, to the end of the display compositor's first draw
and swap of a frame made after the draw ("presented": the change on the
screen).

Usage: web_measure.py [BUILD_DIR] [--rounds N] [--keys N] [--idle SECONDS]
                      [--before SITE_DIR]

--before measures another copy of the site (an earlier build) as one more
subject in the same rounds, for before/after ratios from one run.

The first screen is also measured for three more pages, in the same
rounds: the least threaded WebAssembly program with one worker and with as
many as the calculator's pool (build/web/bound-site-N, from
bench/web/bound), whose main has the page draw a glyph, and a plain page
that draws a picture of the calculator's first screen (taken from its canvas
at the start of the run) as the page is read: what a screen drawn ahead of
time would cost, for comparison only.

Key to pixel is also measured, in the same rounds, for the least threaded
program's key path (the same pages with an address that says how): the page
hands each key to main on its worker through the shared memory, and main has
the page draw the cell back by a call queued for the page's thread ("call")
or by a counter the page waits on ("wait"), on a canvas set up as the
baseline's or desynchronized as the calculator's ("desync"); and with one
hop more, main handing each key to a second thread that has the page draw
("hop", on the site with the calculator's pool)."""
import argparse
import gzip
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "web"))

import browser as b  # noqa: E402

# In the page: after each key event (dispatched by the DevTools protocol),
# the time from the keydown event's dispatch to the first draw after which
# the cursor's cell (row 3, column 3) reads back changed from the canvas
# ("drawn"), and to the animation frame that follows it ("shown": the page's
# next frame begins). keyAt keeps each key's time for the traced pass
# (key_to_presented), which also marks the keys in the browser's trace.
ARM = """
(() => {
  const st = window.vorendilPageState;
  const canvas = document.getElementById('screen');
  const context = canvas.getContext('2d');
  const k = canvas.width / 640;
  function cell() {
    // The glyph's middle rows, where a digit has pixels and a blank none.
    const d = context.getImageData(16 * k, 38 * k, 8 * k, 6 * k).data;
    let lit = 0;
    for (let i = 0; i < d.length; i += 4) if (d[i] + d[i + 1] + d[i + 2] > 200) lit++;
    return lit > 0;
  }
  window.__measure = { t0: 0, want: null, done: [], shown: [], keyAt: [] };
  // Armed again for each pass of keys, listened for once: a second listener
  // would note every key twice.
  if (window.__measureArmed) return true;
  window.__measureArmed = true;
  document.addEventListener('keydown', e => {
    if (e.key !== '1' && e.key !== 'Backspace') return;
    const m = window.__measure;
    m.t0 = performance.now();
    m.keyAt.push(m.t0);
    m.want = e.key === '1';
    if (window.__markKeys) performance.mark('vorendil-key');
  }, true);
  st.onDraw = () => {
    const m = window.__measure;
    if (m.want === null) return;
    if (cell() !== m.want) return;
    const t0 = m.t0;
    m.done.push(performance.now() - t0);
    m.want = null;
    requestAnimationFrame(() => m.shown.push(performance.now() - t0));
  };
  return true;
})()
"""


# Before the page's own script: notes when the screen's first text row is
# first drawn with anything on it (more than one colour), which for the
# calculator is its title line. The first screen is that moment, not the
# first draw of any kind. The time is taken as the draw returns, as the
# baseline takes its own, before this script reads the row back to look.
TITLE_DRAWN = """
(() => {
  const put = CanvasRenderingContext2D.prototype.putImageData;
  window.__titleAt = 0;
  CanvasRenderingContext2D.prototype.putImageData = function (...args) {
    put.apply(this, args);
    const at = performance.now();
    if (window.__titleAt || this.canvas.id !== 'screen') return;
    const row = new Uint32Array(this.getImageData(0, 0, this.canvas.width, 16).data.buffer);
    for (let i = 1; i < row.length; i++)
      if (row[i] !== row[0]) {
        window.__titleAt = at;
        requestAnimationFrame(() => { window.__shownAt = performance.now(); });
        return;
      }
  };
})()
"""

# The same moment for a page that draws its first screen in one go (the
# baseline's fillRect, the picture page's drawImage): the animation frame
# after its first draw into the screen, in which the browser shows it.
FIRST_SHOWN = """
(() => {
  window.__shownAt = 0;
  for (const name of ['fillRect', 'drawImage']) {
    const draw = CanvasRenderingContext2D.prototype[name];
    CanvasRenderingContext2D.prototype[name] = function (...args) {
      draw.apply(this, args);
      if (window.__shownRequested || this.canvas.id !== 'screen') return;
      window.__shownRequested = true;
      requestAnimationFrame(() => { window.__shownAt = performance.now(); });
    };
  }
})()
"""


FIRST_PAINT = """(() => {
  const e = performance.getEntriesByName('first-paint')[0];
  return e && e.startTime;
})()"""


def key_to_pixel(s, keys, with_times=False):
    s.page.evaluate(ARM)
    count = 0
    for i in range(keys):
        name = "1" if i % 2 == 0 else "Backspace"
        b.press(s.page, name)
        count += 1
        s.page.wait_for(f"window.__measure.shown.length >= {count}", 10, f"key {count} shown")
        time.sleep(0.05)
    fields = ["done", "shown"] + (["keyAt"] if with_times else [])
    return s.page.evaluate("[" + ", ".join(f"window.__measure.{f}" for f in fields) + "]")


# What the traced pass records: the page's marks of its keys, and the
# display compositor's frames (a surface taking a new frame, and the
# display drawing and swapping what its surfaces hold).
PRESENT_CATEGORIES = "blink.user_timing,viz"


def trace_of(page, run):
    """The browser's trace events (PRESENT_CATEGORIES) while run() runs."""
    page.call("Tracing.start", categories=PRESENT_CATEGORIES, transferMode="ReportEvents")
    try:
        run()
    finally:
        page.call("Tracing.end")
    events = []

    def take(message):
        """Keeps a message's trace events; true once the trace is complete."""
        if message.get("method") == "Tracing.dataCollected":
            events.extend(message["params"]["value"])
        return message.get("method") == "Tracing.tracingComplete"

    # What came in while the calls above waited for their answers, then the rest.
    complete = any([take(e) for e in page.events])
    page.events = [e for e in page.events if not e.get("method", "").startswith("Tracing.")]
    deadline = time.monotonic() + b.scaled(30)
    while not complete:
        if time.monotonic() > deadline:
            raise AssertionError("the browser's trace did not complete")
        complete = take(json.loads(page.ws.recv()))
    return events


def presented_after(events, key_at, drawn):
    """For each key (its time and its drawn, page milliseconds): the time
    from the key to the end of the display's first draw and swap after the
    first surface took a frame made after the draw, that is the first frame
    on the screen that holds the change; None where the trace holds none.

    A canvas that is not desynchronized reaches the screen in the page's
    next frame (the frame of the animation-frame callback, then its commit
    and the page's compositor frame); a desynchronized one sends frames of
    its own surface and needs no frame of the page. Either way the first
    frame a surface takes after the draw holds the canvas as drawn."""
    marks = [e for e in events if e.get("name") == "vorendil-key" and "args" in e]
    if not marks:
        return [None] * len(key_at)
    # The trace's clock (microseconds) against the page's (milliseconds).
    offset = marks[0]["ts"] - marks[0]["args"]["data"]["startTime"] * 1000
    taken = sorted(e["ts"] for e in events if e.get("name") == "Surface::ActivateFrame")
    swaps = sorted((e["ts"], e["ts"] + e.get("dur", 0)) for e in events
                   if e.get("name") == "Display::DrawAndSwap" and e.get("ph") == "X")
    out = []
    for at, d in zip(key_at, drawn):
        key_ts = offset + at * 1000
        drawn_ts = offset + (at + d) * 1000
        frame = next((t for t in taken if t > drawn_ts), None)
        swap = None if frame is None else next((end for start, end in swaps if start >= frame),
                                               None)
        out.append(None if swap is None else (swap - key_ts) / 1000)
    return out


def measure_keys(s, r, keys):
    drawn, shown = key_to_pixel(s, keys)
    r["k2p"].extend(drawn)
    r["shown"].extend(shown)
    presented = key_to_presented(s, keys)
    r["presented"].extend(v for v in presented if v is not None)
    r["unpresented"] += sum(1 for v in presented if v is None)


def key_to_presented(s, keys):
    """Key to pixel as far as the screen: the same keys as key_to_pixel,
    with the browser's trace taken (a pass of its own, so that the trace's
    cost is in none of the other figures)."""
    s.page.evaluate("window.__markKeys = true; performance.clearMarks('vorendil-key')")
    result = []
    events = trace_of(s.page, lambda: result.extend(key_to_pixel(s, keys, with_times=True)))
    drawn, _, key_at = result
    if len(key_at) != len(drawn):
        raise AssertionError(f"{len(key_at)} keys noted for {len(drawn)} drawn")
    return presented_after(events, key_at, drawn)


def idle(s, seconds):
    s.page.call("Performance.enable", timeDomain="timeTicks")

    def metrics():
        values = s.page.call("Performance.getMetrics")["metrics"]
        return {m["name"]: m["value"] for m in values}

    frames0 = s.state("framesDrawn")
    m0 = metrics()
    time.sleep(seconds)
    m1 = metrics()
    frames1 = s.state("framesDrawn")
    wall = m1["Timestamp"] - m0["Timestamp"]
    busy = m1["TaskDuration"] - m0["TaskDuration"]
    return busy / wall * 100.0, (frames1 - frames0) / wall


def upload_compare(chromium, url, glyphs, frames=120):
    """Main-thread cost of drawing one band a frame, 2D canvas against
    WebGL: the calls' own time and the main thread's busy time per frame."""
    with open(os.path.join(HERE, "upload_compare.js")) as f:
        script = f.read()
    s = b.Session(chromium, url, glyphs)
    rows = []
    try:
        s.wait_running()
        s.page.evaluate(script)
        s.page.call("Performance.enable", timeDomain="timeTicks")
        for band in (2, 16, 400):
            for method in ("2d", "webgl"):
                before = {m["name"]: m["value"]
                          for m in s.page.call("Performance.getMetrics")["metrics"]}
                spent = s.page.evaluate(f"uploadCompare('{method}', {band}, {frames})")
                after = {m["name"]: m["value"]
                         for m in s.page.call("Performance.getMetrics")["metrics"]}
                if spent is None:
                    rows.append((band, method, None, None))
                    continue
                busy = (after["TaskDuration"] - before["TaskDuration"]) * 1000.0 / frames
                rows.append((band, method, spent / frames, busy))
    finally:
        s.close()
    return rows


# A plain page that draws a picture of a screen, inlined, as it is read.
PICTURE_PAGE = """<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Picture</title></head>
<body style="margin:0;background:#202020">
<canvas id="screen" width="640" height="400" style="display:block;margin:24px auto"></canvas>
<script>
  "use strict";
  const state = { phase: "running", framesDrawn: 0, firstDrawAt: 0 };
  window.vorendilPageState = state;
  const context = document.getElementById("screen").getContext("2d", { alpha: false });
  const picture = new Image();
  picture.onload = function () {
    context.drawImage(picture, 0, 0);
    state.firstDrawAt = performance.now();
    state.framesDrawn = 1;
  };
  picture.src = "PICTURE";
</script>
</body>
</html>
"""


def first_screen_picture(chromium, url, glyphs):
    """The calculator's canvas at its first prompt, as a PNG data URL."""
    s = b.Session(chromium, url, glyphs)
    try:
        s.wait_running()
        s.wait_row(3, "?")
        return s.page.evaluate("document.getElementById('screen').toDataURL('image/png')")
    finally:
        s.close()


def site_size(site):
    total_raw = total_gz = 0
    rows = []
    for name in sorted(os.listdir(site)):
        with open(os.path.join(site, name), "rb") as f:
            data = f.read()
        packed = len(gzip.compress(data, 9))
        rows.append((name, len(data), packed))
        total_raw += len(data)
        total_gz += packed
    return rows, total_raw, total_gz


def workers_of(build):
    """The calculator's pool of workers, as its build configured it."""
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith("VORENDIL_WEB_THREAD_WORKERS:"):
                    return int(line.split("=", 1)[1])
    except (OSError, ValueError):
        pass
    return 4


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(SOURCE, "build", "web"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--keys", type=int, default=20)
    parser.add_argument("--idle", type=float, default=10.0)
    parser.add_argument("--upload", action="store_true",
                        help="only compare 2D canvas and WebGL band uploads")
    parser.add_argument("--before", help="an earlier build's site, measured in the same rounds")
    args = parser.parse_args()
    if args.keys < 2 or args.keys % 2:
        # The keys type "1" and take it back by turns, and the traced pass
        # types them again from where the first pass left the line.
        parser.error("--keys must be an even number of at least 2")
    glyphs = b.load_glyphs(args.build)
    base_dir = tempfile.mkdtemp(prefix="vorendil-web-baseline-")
    shutil.copy(os.path.join(HERE, "baseline.html"), os.path.join(base_dir, "index.html"))
    site = b.Server(os.path.join(args.build, "site"))
    base = b.Server(base_dir)
    before = b.Server(args.before) if args.before else None
    chromium = b.Browser()
    if args.upload:
        try:
            print("band rows, method, call ms a frame, main thread busy ms a frame")
            for band, method, spent, busy in upload_compare(chromium, base.url, glyphs):
                if spent is None:
                    print(f"{band:4} {method:6} not available")
                else:
                    print(f"{band:4} {method:6} {spent:8.3f} {busy:8.3f}")
        finally:
            chromium.close()
            site.close()
            base.close()
        return
    bounds = []
    for workers in sorted({1, workers_of(args.build)}):
        bound_dir = os.path.join(args.build, f"bound-site-{workers}")
        if os.path.isdir(bound_dir):
            bounds.append((f"threaded, {workers} worker{'s' if workers > 1 else ''}",
                           b.Server(bound_dir)))
    subjects = [("calculator", site.url), ("baseline", base.url),
                ("flashing", base.url + "?flash")]
    if before:
        subjects.append(("before", before.url))
    # Measured for the first screen only.
    first_only = {name for name, _ in bounds} | {"picture"}
    subjects += [(name, server.url) for name, server in bounds]
    subjects.append(("picture", base.url + "picture.html"))
    # Measured for key to pixel only.
    key_only = set()
    if bounds:
        one, many = bounds[0][1], bounds[-1][1]
        for hop, server in (("", one), ("&hop", many)):
            for hand in ("call", "wait"):
                for desync in ("", "&desync"):
                    name = f"key: {hand}{' hop' if hop else ''}{' desync' if desync else ''}"
                    key_only.add(name)
                    subjects.append((name, f"{server.url}?hand={hand}{hop}{desync}"))
    results = {name: {"k2p": [], "shown": [], "presented": [], "unpresented": 0, "idle": [],
                      "draws": [], "first": [], "first_shown": [], "first_paint": [],
                      "painted_first": 0}
               for name, _ in subjects}
    try:
        picture = first_screen_picture(chromium, site.url, glyphs)
        with open(os.path.join(base_dir, "picture.html"), "w") as f:
            f.write(PICTURE_PAGE.replace("PICTURE", picture))
        for round_number in range(args.rounds):
            # Every other round in the reverse order: a subject that always
            # came first (or after the same one) would carry that place.
            order = subjects if round_number % 2 == 0 else subjects[::-1]
            for name, url in order:
                program = name in ("calculator", "before")
                # The threaded pages draw their glyph as the calculator draws
                # its title, and are timed the same way.
                threaded = program or name.startswith("threaded")
                s = b.Session(chromium, url, glyphs,
                              before_load=TITLE_DRAWN if threaded else FIRST_SHOWN)
                try:
                    s.wait_running()
                    if name in key_only:
                        s.page.wait_for("window.vorendilPageState.keysReady", 30, "the key words")
                        measure_keys(s, results[name], args.keys)
                        continue
                    if program:
                        s.wait_row(3, "?")
                    if threaded:
                        s.page.wait_for("window.__titleAt > 0", 30, "the first text row")
                        results[name]["first"].append(s.page.evaluate("window.__titleAt"))
                    else:
                        results[name]["first"].append(s.state("firstDrawAt"))
                    results[name]["first_shown"].append(
                        s.page.wait_for("window.__shownAt", 30, "the first screen shown"))
                    # The browser's own first paint (Paint Timing): when the
                    # page's first frame with anything painted reached the
                    # screen; for the program pages, counted too when it came
                    # before their first screen was drawn (it did not hold it).
                    paint = s.page.wait_for(FIRST_PAINT, 30, "the first paint")
                    results[name]["first_paint"].append(paint)
                    if threaded and paint < results[name]["first"][-1]:
                        results[name]["painted_first"] += 1
                    if name in first_only:
                        continue
                    busy, draws = idle(s, args.idle)
                    results[name]["idle"].append(busy)
                    results[name]["draws"].append(draws)
                    measure_keys(s, results[name], args.keys)
                finally:
                    s.close()
            print(f"round {round_number + 1} done", file=sys.stderr)
    finally:
        chromium.close()
        site.close()
        base.close()
        if before:
            before.close()
        for _, server in bounds:
            server.close()
        shutil.rmtree(base_dir, ignore_errors=True)

    def median(v):
        return statistics.median(v) if v else float("nan")

    c, p, f = results["calculator"], results["baseline"], results["flashing"]
    rows = (("key to pixel drawn, median", "k2p", "ms"),
            ("key to pixel shown, median", "shown", "ms"),
            ("key to pixel presented, med.", "presented", "ms"),
            ("first screen after load", "first", "ms"),
            ("first paint after load", "first_paint", "ms"),
            ("main thread busy, idle", "idle", "%"),
            ("draws per second, idle", "draws", "/s"))

    def table(title, subject, figures):
        print(f"{title:28}{subject:>12}{'baseline':>12}{'ratio':>8}")
        for label, key, unit in figures:
            a, z = median(results[subject][key]), median(p[key])
            ratio = a / z if z else float("inf")
            print(f"{label:28}{a:10.2f}{unit:>2}{z:10.2f}{unit:>2}{ratio:8.2f}")

    print(f"rounds {args.rounds}, {args.keys} keys a round, {args.idle:.0f} s idle")
    table("", "calculator", rows)
    busy_f = median(f["idle"])
    print(f"baseline flashing a cursor ({median(f['draws']):.2f} draws/s) busy {busy_f:.2f} %: "
          f"calculator {median(c['idle']) / busy_f:.2f} x that")
    if before:
        e = results["before"]
        table("the earlier build", "before", rows[:6])
        print(f"earlier build idle {median(e['idle']) / busy_f:.2f} x the flashing baseline")
    z = median(p["first"])
    zs = median(p["first_shown"])
    zp = median(p["first_paint"])
    print("first screen after load, against the baseline's "
          "(drawn; shown, the animation frame after the draw; and the browser's first paint, "
          "with the loads whose first paint came before their first screen was drawn):")
    for name in ["calculator"] + (["before"] if before else []) + [n for n, _ in bounds] + ["picture"]:
        a = median(results[name]["first"])
        a_shown = median(results[name]["first_shown"])
        a_paint = median(results[name]["first_paint"])
        print(f"  {name:26}{a:10.2f} ms{a / z if z else float('inf'):8.2f}"
              f"{a_shown:10.2f} ms{a_shown / zs if zs else float('inf'):8.2f}"
              f"{a_paint:10.2f} ms{a_paint / zp if zp else float('inf'):8.2f}"
              f"{results[name]['painted_first']:5}")
    print(f"  {'baseline':26}{z:10.2f} ms{1:8.2f}{zs:10.2f} ms{1:8.2f}{zp:10.2f} ms{1:8.2f}")
    def tenth(v):
        return statistics.quantiles(v, n=10)[-1] if len(v) > 1 else median(v)

    print("key to pixel (ms: median and the slowest tenth's bound; shown and presented "
          "also against the baseline's; shown's mean and the keys shown more than 8 ms "
          "after theirs; keys whose presentation the trace did not hold):")
    print(f"  {'':24}{'drawn':>14}{'shown':>22}{'':>14}{'presented':>22}")
    for name in (["calculator"] + (["before"] if before else []) + ["baseline"] +
                 [n for n, _ in subjects if n in key_only]):
        r = results[name]
        if not r["shown"]:
            continue
        drawn, shown, shown_at = median(r["k2p"]), median(r["shown"]), median(p["shown"])
        late = 100.0 * sum(1 for v in r["shown"] if v > 8.0) / len(r["shown"])
        presented, presented_at = median(r["presented"]), median(p["presented"])
        print(f"  {name:24}{drawn:7.2f}{tenth(r['k2p']):7.2f}"
              f"{shown:8.2f}{tenth(r['shown']):7.2f}"
              f"{shown / shown_at if shown_at else float('inf'):7.2f}"
              f"{statistics.mean(r['shown']):7.2f}{late:5.0f} %"
              f"{presented:8.2f}{tenth(r['presented']) if r['presented'] else float('nan'):7.2f}"
              f"{presented / presented_at if presented_at else float('inf'):7.2f}"
              f"{r['unpresented']:5}")
    if c["k2p"]:
        q = statistics.quantiles(c["k2p"], n=10)
        print(f"calculator key to pixel: 10% {q[0]:.1f} ms, 90% {q[-1]:.1f} ms, "
              f"max {max(c['k2p']):.1f} ms")
    rows, raw, packed = site_size(os.path.join(args.build, "site"))
    print("site files (bytes, gzip -9):")
    for name, size, gz in rows:
        print(f"  {name:24}{size:10}{gz:10}")
    print(f"  {'total':24}{raw:10}{packed:10}")


if __name__ == "__main__":
    main()
