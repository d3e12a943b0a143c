// The calculator's page: loads the program (its threads are workers that
// share one memory), draws the bands of frames it sends into the canvas,
// hands it the keys and pastes, selects and copies the screen's text, shows
// its message boxes as
// modal dialogs and, when it ends, dims its last screen and offers to start
// it again. Nothing here waits: every answer the program waits for is
// written into its memory and notified.
(function () {
  "use strict";

  const site = window.vorendilSite ||
    { program: "vorendil.js", module: "vorendil.wasm", argumentsFromQuery: false };
  const box = document.getElementById("screen-box");
  const canvas = document.getElementById("screen");
  const statusLine = document.getElementById("status");
  const ended = document.getElementById("ended");
  const endedText = document.getElementById("ended-text");
  const restart = document.getElementById("restart");
  const problem = document.getElementById("problem");
  const dialog = document.getElementById("box");
  const dialogTitle = document.getElementById("box-title");
  const dialogText = document.getElementById("box-text");
  const dialogButtons = document.getElementById("box-buttons");

  // What the page did, for whoever watches it (the browser tests).
  const state = {
    phase: "loading", // loading, running, ended, failed
    exitCode: null,
    framesDrawn: 0,
    lastDrawAt: 0,
    firstDrawAt: 0,
    // For the first screen's figures: when the module and its threads'
    // workers were ready (main is called next), and when the page's loop began.
    pageScriptAt: performance.now(),
    earlyWorkers: 0, // how many of the workers index.html started the program took
    programLoadedAt: 0,
    readyAt: 0,
    startedAt: 0,
    fullscreenMode: 0,
    smooth: 0,
    starts: 0,
    onDraw: null, // called after each band is drawn (the benchmark's read-back)
    copied: null, // the text copied last
  };
  window.vorendilPageState = state;

  function say(text) {
    statusLine.textContent = text;
  }

  function showProblem(text) {
    state.phase = "failed";
    problem.textContent = text;
    problem.hidden = false;
    say(text);
  }

  // --- cross-origin isolation ---------------------------------------------
  // The program's threads share memory, which browsers allow only on a page
  // that is cross-origin isolated. A host that cannot send the two headers
  // for it gets them from the site's own service worker (isolation.js): the
  // page registers it and reloads once, to be served through it. A mark in
  // the tab's session storage says that reload was made; a page that is
  // still not isolated after it gives up and says why, so it never reloads
  // again on its own. A page that is isolated leaves service workers alone.
  const reloadMark = "vorendil-isolation-reload";
  const notIsolated =
    "The calculator cannot start: this page is not cross-origin isolated. Its threads " +
    "share memory, which browsers allow only on a page served with the headers " +
    "\"Cross-Origin-Opener-Policy: same-origin\" and " +
    "\"Cross-Origin-Embedder-Policy: require-corp\". ";
  const serveWithHeaders =
    " Serve the site with them (scripts/web.sh does; docs/WEB.md shows how on other servers).";

  function takeReloadMark() {
    try {
      const made = window.sessionStorage.getItem(reloadMark) !== null;
      window.sessionStorage.removeItem(reloadMark);
      return made;
    } catch (error) {
      // Without session storage a reload could not be told from the first
      // load: none is tried.
      return true;
    }
  }

  function isolateThenReload() {
    const reloaded = takeReloadMark();
    const workers = window.isSecureContext && navigator.serviceWorker;
    if (!workers) {
      showProblem(notIsolated + "This browser offers the page no service workers, through " +
                  "which the site could add the headers itself." + serveWithHeaders);
      return;
    }
    if (reloaded) {
      showProblem(notIsolated + "The site's service worker, which adds the headers, did not " +
                  "make it so after a reload." + serveWithHeaders);
      return;
    }
    say("Installing the site's service worker, then loading the page again…");
    navigator.serviceWorker
      .register("isolation.js")
      .then(function () {
        return navigator.serviceWorker.ready;
      })
      .then(
        function () {
          window.sessionStorage.setItem(reloadMark, "1");
          window.location.reload();
        },
        function (error) {
          showProblem(notIsolated + "The site's service worker, which adds the headers, could " +
                      "not be installed (" + error + ")." + serveWithHeaders);
        }
      );
  }

  if (!window.crossOriginIsolated || typeof SharedArrayBuffer === "undefined") {
    isolateThenReload();
    return;
  }

  // --- the canvas ---------------------------------------------------------
  // Every frame pixel is a whole number of device pixels: the device pixel
  // ratio rounded, at least 1.
  const scale = Math.max(1, Math.round(window.devicePixelRatio || 1));
  // Desynchronized: a draw goes to the screen in a frame of the canvas's
  // own, without a commit of the whole page through the compositor. At a
  // prompt that commit was most of what the page's thread spent on each
  // flash of the cursor, and a typed key's change reaches the screen sooner
  // without it.
  const context = canvas.getContext("2d", { alpha: false, desynchronized: true });
  let frameWidth = 0;
  let frameHeight = 0;
  let source = null; // the frame at 1:1, when the canvas is scaled
  let sourceContext = null;

  function setFrameSize(width, height) {
    frameWidth = width;
    frameHeight = height;
    canvas.width = width * scale;
    canvas.height = height * scale;
    if (scale > 1) {
      source = document.createElement("canvas");
      source.width = width;
      source.height = height;
      sourceContext = source.getContext("2d", { alpha: false });
    }
    layout();
  }

  // Draws rows y .. y + rows - 1 of a frame: band is their RGBA bytes in the
  // program's memory, copied here before the program may change them.
  // An ImageData per band height: putting a band-sized image costs what the
  // band costs, where a whole frame's image with a dirty rectangle costs a
  // frame.
  const bandImages = new Map();
  function drawBand(band, width, height, y, rows) {
    if (width !== frameWidth || height !== frameHeight) {
      setFrameSize(width, height);
      bandImages.clear();
    }
    let image = bandImages.get(rows);
    if (!image) {
      image = new ImageData(width, rows);
      bandImages.set(rows, image);
    }
    image.data.set(band);
    if (scale === 1) {
      context.putImageData(image, 0, y);
    } else {
      sourceContext.putImageData(image, 0, y);
      context.imageSmoothingEnabled = false;
      context.drawImage(source, 0, y, width, rows, 0, y * scale, width * scale, rows * scale);
    }
    const now = performance.now();
    if (state.framesDrawn === 0) state.firstDrawAt = now;
    state.framesDrawn += 1;
    state.lastDrawAt = now;
    if (state.onDraw) state.onDraw();
  }

  // The canvas's size on the page: its frame size in CSS pixels (each
  // frame pixel scale device pixels), or in full screen the whole screen
  // (stretched) or the largest size with the frame's shape (aspect kept).
  function layout() {
    layoutCanvas();
    placeOverlay();
  }
  function layoutCanvas() {
    const width = frameWidth || 640;
    const height = frameHeight || 400;
    box.classList.toggle("smooth", state.fullscreenMode !== 0 && state.smooth !== 0);
    if (document.fullscreenElement === box && state.fullscreenMode !== 0) {
      const sw = window.innerWidth;
      const sh = window.innerHeight;
      if (state.fullscreenMode === 1) {
        canvas.style.width = sw + "px";
        canvas.style.height = sh + "px";
      } else {
        const fit = Math.min(sw / width, sh / height);
        canvas.style.width = Math.floor(width * fit) + "px";
        canvas.style.height = Math.floor(height * fit) + "px";
      }
      return;
    }
    const ratio = window.devicePixelRatio || 1;
    canvas.style.width = (width * scale) / ratio + "px";
    canvas.style.height = (height * scale) / ratio + "px";
  }

  // The selection's canvas lies on the screen's, at its size.
  function placeOverlay() {
    overlay.style.left = canvas.offsetLeft + "px";
    overlay.style.top = canvas.offsetTop + "px";
    overlay.style.width = canvas.style.width;
    overlay.style.height = canvas.style.height;
    if (overlay.width !== (frameWidth || 640) || overlay.height !== (frameHeight || 400)) {
      overlay.width = frameWidth || 640;
      overlay.height = frameHeight || 400;
      drawSelection();
    }
  }
  window.addEventListener("resize", layout);

  // --- full screen ----------------------------------------------------------
  function setFullscreen(mode, smooth) {
    state.fullscreenMode = mode;
    state.smooth = smooth;
    if (mode === 0) {
      if (document.fullscreenElement) document.exitFullscreen().catch(function () {});
    } else if (!document.fullscreenElement) {
      box.requestFullscreen({ navigationUI: "hide" }).catch(function () {
        say("The browser refused full screen.");
        state.fullscreenMode = 0;
        call("vorendil_fullscreen_left");
        layout();
      });
    }
    layout();
  }
  document.addEventListener("fullscreenchange", function () {
    if (!document.fullscreenElement && state.fullscreenMode !== 0) {
      // Left through the browser (Escape): the program hears of it.
      state.fullscreenMode = 0;
      call("vorendil_fullscreen_left");
    }
    layout();
    canvas.focus();
  });

  // --- message boxes ----------------------------------------------------------
  const BOX_NONE = 0, BOX_OK = 1, BOX_YES = 2, BOX_NO = 3;
  const boxes = []; // waiting: { title, text, yesNo, answer }
  let openBox = null;

  function showNextBox() {
    if (openBox || boxes.length === 0) return;
    openBox = boxes.shift();
    dialogTitle.textContent = openBox.title;
    dialogText.textContent = openBox.text;
    dialogButtons.replaceChildren();
    const labels = openBox.yesNo ? [["Yes", BOX_YES], ["No", BOX_NO]] : [["OK", BOX_OK]];
    for (const [label, value] of labels) {
      const button = document.createElement("button");
      button.type = "button";
      button.textContent = label;
      button.addEventListener("click", function () {
        answerBox(value);
      });
      dialogButtons.appendChild(button);
    }
    dialog.showModal();
    // Return presses the focused button: Yes, or OK.
    dialogButtons.firstChild.focus();
  }

  function answerBox(value) {
    if (!openBox) return;
    const answered = openBox;
    openBox = null;
    dialog.close();
    answered.answer(value);
    showNextBox();
    if (!openBox && state.phase === "running") canvas.focus();
  }

  // Escape answers an OK box and does nothing in a Yes/No box: taken on the
  // key itself, before the browser turns it into closing the dialog.
  function escape(event) {
    event.preventDefault();
    if (openBox && !openBox.yesNo) answerBox(BOX_OK);
  }
  dialog.addEventListener("cancel", escape);
  dialog.addEventListener("keydown", function (event) {
    event.stopPropagation();
    if (event.key === "Escape") escape(event);
  });
  dialog.addEventListener("keyup", function (event) {
    event.stopPropagation();
  });

  function showBox(title, text, yesNo, answer) {
    boxes.push({ title: title, text: text, yesNo: yesNo, answer: answer });
    showNextBox();
  }

  // --- the program ----------------------------------------------------------------
  let program = null; // the running instance
  let factory = null; // createVorendil, once the script is loaded

  function call(name) {
    if (!program || state.phase !== "running") return 0;
    return program["_" + name].apply(null, Array.prototype.slice.call(arguments, 1));
  }

  function modifiers(event) {
    return (
      (event.shiftKey ? 1 : 0) |
      (event.ctrlKey ? 2 : 0) |
      (event.altKey ? 4 : 0) |
      (event.metaKey ? 8 : 0) |
      (event.getModifierState("CapsLock") ? 16 : 0) |
      (event.getModifierState("NumLock") ? 32 : 0) |
      (event.getModifierState("ScrollLock") ? 64 : 0)
    );
  }

  function sendKey(down, code, name, mods) {
    return program.ccall(
      "vorendil_key",
      "number",
      ["number", "string", "string", "number"],
      [down ? 1 : 0, code, name, mods]
    );
  }

  // Keys typed while the program is being loaded (the page already shows its
  // first screen) are kept, and handed over in order once it can take them.
  // Until then the program cannot say which keys are its own: the page keeps
  // from the browser those that type or edit, and leaves it every chord and
  // function key (reload, close, full screen and the like).
  let keysWaiting = [];
  function keepsBeforeStart(event) {
    return !(event.ctrlKey || event.altKey || event.metaKey || /^F\d+$/.test(event.key));
  }
  function sendWaitingKeys() {
    if (!program || state.phase !== "running") return;
    const waiting = keysWaiting;
    keysWaiting = [];
    for (const k of waiting) {
      if (k.release) call("vorendil_release_keys");
      else sendKey(k.down, k.code, k.key, k.mods);
    }
  }

  // While the page is read, the program's script loads or the program starts.
  function beforeStart() {
    return !program && (state.phase === "loading" || state.phase === "running");
  }

  function key(event, down) {
    if (openBox) return;
    if (beforeStart()) {
      keysWaiting.push({ down: down, code: event.code, key: event.key, mods: modifiers(event) });
      if (keepsBeforeStart(event)) event.preventDefault();
      return;
    }
    if (state.phase !== "running") return;
    if (sendKey(down, event.code, event.key, modifiers(event))) event.preventDefault();
  }
  document.addEventListener("keydown", function (event) {
    key(event, true);
  });
  document.addEventListener("keyup", function (event) {
    key(event, false);
  });
  window.addEventListener("blur", function () {
    if (beforeStart()) keysWaiting.push({ release: true });
    call("vorendil_release_keys");
  });

  // Pasted text goes to the program's paste queue, which types it.
  let pasteWaiting = [];
  function sendPastes() {
    while (pasteWaiting.length > 0 && program && state.phase === "running") {
      // The queue keeps at most 4,096 characters of one paste.
      const text = pasteWaiting[0].slice(0, 8192);
      if (!program.ccall("vorendil_paste", "number", ["string"], [text])) {
        setTimeout(sendPastes, 20);
        return;
      }
      pasteWaiting.shift();
    }
  }
  document.addEventListener("paste", function (event) {
    if ((state.phase !== "running" && !beforeStart()) || openBox) return;
    event.preventDefault();
    const text = event.clipboardData ? event.clipboardData.getData("text/plain") : "";
    if (!text) return;
    pasteWaiting.push(text);
    sendPastes();
  });


  // --- selecting and copying the screen's text ---------------------------------
  // The program's selection rules, the window's, decide what a drag or a
  // double-click selects and what is copied: the page hands them each mouse
  // event on the canvas (kind, button, the point on the canvas, its shown
  // size, the time) and draws the cells they select over the screen, on this
  // thread (the program never waits for it, nor the selection for the
  // program). The program's screen never sees the selection.
  const overlay = document.getElementById("selection");
  const overlayContext = overlay.getContext("2d");
  const POINTER_PRESS = 0, POINTER_MOVE = 1, POINTER_RELEASE = 2;
  const SELECTION_REDRAW = 1, SELECTION_COPY = 2;
  let selectionRects = []; // [x1, y1, x2, y2] in frame pixels, inclusive

  function pointer(kind, event) {
    const r = canvas.getBoundingClientRect();
    const change = call("vorendil_pointer", kind, event.button, event.clientX - r.left,
                        event.clientY - r.top, r.width, r.height, performance.now());
    if (change !== SELECTION_REDRAW && change !== SELECTION_COPY) return;
    selectionRects = [];
    const count = call("vorendil_selection_rects");
    for (let i = 0; i < count; i++)
      selectionRects.push([0, 1, 2, 3].map((corner) => call("vorendil_selection_rect", i, corner)));
    drawSelection();
    if (change === SELECTION_COPY)
      copyText(program.ccall("vorendil_selection_text", "string", [], []));
  }

  function drawSelection() {
    overlayContext.clearRect(0, 0, overlay.width, overlay.height);
    // Without a selection the overlay leaves the page: a blended layer over
    // the screen would cost the compositor every frame drawn.
    overlay.style.display = selectionRects.length > 0 ? "" : "none";
    overlayContext.fillStyle = "#fff";
    for (const [x1, y1, x2, y2] of selectionRects)
      overlayContext.fillRect(x1, y1, x2 - x1 + 1, y2 - y1 + 1);
  }

  canvas.addEventListener("pointerdown", function (event) {
    if (state.phase !== "running") return;
    if (event.button === 0) {
      canvas.focus();
      canvas.setPointerCapture(event.pointerId);
    }
    pointer(POINTER_PRESS, event);
  });
  canvas.addEventListener("pointermove", function (event) {
    // Only a drag can change the selection: a pointer merely passing over
    // the screen costs nothing.
    if ((event.buttons & 1) === 0) return;
    pointer(POINTER_MOVE, event);
  });
  canvas.addEventListener("pointerup", function (event) {
    pointer(POINTER_RELEASE, event);
  });

  function copyText(text) {
    state.copied = text;
    if (navigator.clipboard && navigator.clipboard.writeText)
      navigator.clipboard.writeText(text).catch(function () {
        say("The browser did not let the page copy to the clipboard.");
      });
  }

  // The page keeps the keyboard on the canvas.
  canvas.addEventListener("blur", function () {
    if (state.phase === "running" && !openBox && !document.fullscreenElement) {
      setTimeout(function () {
        if (state.phase === "running" && !openBox && document.activeElement === document.body)
          canvas.focus();
      }, 0);
    }
  });

  function programStarted() {
    if (!state.startedAt) state.startedAt = performance.now();
    say("Running.");
    canvas.focus();
  }

  function programEnded(code) {
    if (state.phase !== "running") return;
    state.phase = "ended";
    state.exitCode = code;
    // A box the ending took away is no longer waited for.
    boxes.length = 0;
    if (openBox) {
      openBox = null;
      dialog.close();
    }
    pasteWaiting = [];
    if (document.fullscreenElement) document.exitFullscreen().catch(function () {});
    state.fullscreenMode = 0;
    box.classList.add("ended");
    endedText.textContent = "The program ended.";
    ended.hidden = false;
    say("The program ended with exit code " + code + ".");
    restart.focus();
  }

  function start() {
    state.phase = "running";
    state.exitCode = null;
    state.starts += 1;
    state.fullscreenMode = 0;
    state.smooth = 0;
    ended.hidden = true;
    box.classList.remove("ended");
    selectionRects = [];
    drawSelection();
    say("Starting…");
    const args = [];
    if (site.argumentsFromQuery) {
      for (const value of new URLSearchParams(location.search).getAll("arg")) args.push(value);
    }
    const page = {
      drawBand: drawBand,
      setFullscreen: setFullscreen,
      showBox: showBox,
      programStarted: programStarted,
      programEnded: programEnded,
    };
    const config = {
      vorendilPage: page,
      arguments: args,
      instantiateWasm: instantiateWasm,
      print: function (text) {
        console.log(text);
      },
      printErr: function (text) {
        console.warn(text);
      },
      onRuntimeInitialized: function () {
        if (!state.readyAt) state.readyAt = performance.now();
      },
      onExit: function (code) {
        programEnded(code);
      },
      onAbort: function (what) {
        showProblem("The calculator stopped: " + what);
      },
    };
    withEarlyWorkers(function () {
      return factory(config);
    }).then(
      function (instance) {
        program = instance;
        watchBands(instance);
        sendWaitingKeys();
        sendPastes();
      },
      function (error) {
        showProblem("The calculator could not be loaded: " + error);
      }
    );
  }

  // Bands to draw, taken from the program's memory as soon as it notifies
  // them (see web_front_end.cpp); without Atomics.waitAsync the program
  // sends each band as a call instead.
  const BAND_SEQUENCE = 0, BAND_WATCHED = 1, BAND_PIXELS = 2, BAND_WIDTH = 3, BAND_HEIGHT = 4,
    BAND_FIRST = 5, BAND_ROWS = 6;
  function watchBands(instance) {
    if (typeof Atomics.waitAsync !== "function") return;
    const words = instance.HEAP32;
    const at = instance._vorendil_band_words() >> 2;
    let seen = Atomics.load(words, at + BAND_SEQUENCE);
    function watch() {
      if (program !== instance || state.phase !== "running") return;
      const wait = Atomics.waitAsync(words, at + BAND_SEQUENCE, seen);
      if (wait.async) wait.value.then(take);
      else take();
    }
    function take() {
      if (program !== instance || state.phase !== "running") return;
      const now = Atomics.load(words, at + BAND_SEQUENCE);
      if (now !== seen) {
        seen = now;
        const width = words[at + BAND_WIDTH];
        const rows = words[at + BAND_ROWS];
        const pixels = words[at + BAND_PIXELS];
        drawBand(instance.HEAPU8.subarray(pixels, pixels + rows * width * 4), width,
                 words[at + BAND_HEIGHT], words[at + BAND_FIRST], rows);
        instance._vorendil_band_copied();
      }
      watch();
    }
    Atomics.store(words, at + BAND_WATCHED, 1);
    watch();
  }

  restart.addEventListener("click", function () {
    if (state.phase !== "ended") return;
    program = null;
    // The new start shows its first screen at once, as the first load did.
    if (window.vorendilFirstScreen) window.vorendilFirstScreen.draw();
    start();
  });

  // The program's module, compiled once for every start (index.html began
  // it while the page was read): compiled again from the bytes when
  // streaming failed (a server that does not say application/wasm).
  let compiled = null;
  function compiledModule() {
    if (!compiled) {
      const early = site.compiled || Promise.reject(new Error("not begun"));
      compiled = early.catch(function () {
        return fetch(site.module, { credentials: "same-origin" })
          .then(function (response) {
            if (!response.ok) throw new Error("HTTP " + response.status);
            return response.arrayBuffer();
          })
          .then(function (bytes) {
            return WebAssembly.compile(bytes);
          });
      });
    }
    return compiled;
  }
  function instantiateWasm(imports, receiveInstance) {
    compiledModule()
      .then(function (module) {
        return WebAssembly.instantiate(module, imports).then(function (instance) {
          receiveInstance(instance, module);
        });
      })
      .catch(function (error) {
        showProblem("The calculator's module (" + site.module + ") could not be loaded: " + error);
      });
    return {};
  }

  // The workers index.html started are the ones the runtime makes for its
  // threads when the program is started (it makes them with new Worker
  // while it is set up, before it gives them anything to do): the first
  // start only, and any worker it asks for beyond them is its own.
  const workerScript = "vorendil.worker.js";
  function withEarlyWorkers(setUp) {
    const early = site.workers;
    site.workers = null;
    if (!early) return setUp();
    const RuntimeWorker = window.Worker;
    window.Worker = function (url, options) {
      if (early.length > 0 && String(url).endsWith(workerScript)) {
        state.earlyWorkers += 1;
        return early.shift();
      }
      return new RuntimeWorker(url, options);
    };
    try {
      return setUp();
    } finally {
      window.Worker = RuntimeWorker;
      early.forEach(function (worker) {
        worker.terminate();
      });
    }
  }

  function programLoaded() {
    state.programLoadedAt = performance.now();
    factory = window.createVorendil;
    start();
  }
  function programMissing() {
    showProblem("The calculator's program (" + site.program + ") could not be loaded.");
  }
  // Once index.html has begun loading the program (after the page's first
  // frame). The reload mark is cleared then too: session storage takes a
  // few milliseconds to open, which the first frame need not wait for.
  (site.begun || Promise.resolve()).then(function () {
    takeReloadMark();
    if (window.createVorendil) {
      programLoaded();
    } else if (site.scriptFailed) {
      programMissing();
    } else {
      let script = site.script;
      if (!script) {
        script = document.createElement("script");
        script.src = site.program;
        document.head.appendChild(script);
      }
      script.addEventListener("load", programLoaded);
      script.addEventListener("error", programMissing);
    }
  });
})();
