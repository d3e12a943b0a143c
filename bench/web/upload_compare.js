// Drawing the changed band of a 640 x 400 frame, two ways, in the page it is
// evaluated in: the 2D canvas (the band copied out of shared memory into an
// ImageData, putImageData of its rows) and WebGL (the band copied into a
// staging array, texSubImage2D into a texture, one quad drawn with nearest
// filtering). window.uploadCompare(method, rows, frames) draws one band per
// animation frame, frames times, and resolves with the milliseconds its
// calls took on the main thread.
(function () {
  "use strict";
  const W = 640, H = 400;
  const shared = new Uint8Array(new SharedArrayBuffer(W * H * 4));
  for (let i = 0; i < shared.length; i += 4) {
    shared[i] = (i >> 4) & 255;
    shared[i + 1] = (i >> 9) & 255;
    shared[i + 2] = 170;
    shared[i + 3] = 255;
  }

  function canvas() {
    const c = document.createElement("canvas");
    c.width = W;
    c.height = H;
    c.style.cssText = "position:absolute;left:0;top:0";
    document.body.appendChild(c);
    return c;
  }

  const plain = canvas();
  const context = plain.getContext("2d", { alpha: false });
  const image = new ImageData(W, H);
  function draw2d(y, rows) {
    image.data.set(shared.subarray(y * W * 4, (y + rows) * W * 4), y * W * 4);
    context.putImageData(image, 0, 0, 0, y, W, rows);
  }

  const glCanvas = canvas();
  const gl = glCanvas.getContext("webgl2", { alpha: false, antialias: false, depth: false });
  const staging = new Uint8Array(W * H * 4);
  if (gl) {
    const program = gl.createProgram();
    const shader = (type, source) => {
      const s = gl.createShader(type);
      gl.shaderSource(s, source);
      gl.compileShader(s);
      gl.attachShader(program, s);
    };
    shader(gl.VERTEX_SHADER, "#version 300 es\nout vec2 t; void main() {" +
      " vec2 p = vec2(float((gl_VertexID & 1) << 2) - 1.0, float((gl_VertexID & 2) << 1) - 1.0);" +
      " t = vec2((p.x + 1.0) * 0.5, (1.0 - p.y) * 0.5); gl_Position = vec4(p, 0.0, 1.0); }");
    shader(gl.FRAGMENT_SHADER, "#version 300 es\nprecision mediump float; uniform sampler2D s;" +
      " in vec2 t; out vec4 c; void main() { c = texture(s, t); }");
    gl.linkProgram(program);
    gl.useProgram(program);
    gl.bindTexture(gl.TEXTURE_2D, gl.createTexture());
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, W, H, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
  }
  function drawGl(y, rows) {
    const band = staging.subarray(0, rows * W * 4);
    band.set(shared.subarray(y * W * 4, (y + rows) * W * 4));
    gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, y, W, rows, gl.RGBA, gl.UNSIGNED_BYTE, band);
    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
  }

  window.uploadCompare = function (method, rows, frames) {
    if (method === "webgl" && !gl) return Promise.resolve(null);
    const draw = method === "webgl" ? drawGl : draw2d;
    return new Promise(function (resolve) {
      let spent = 0;
      let n = 0;
      function step() {
        const y = (n * 16) % (H - rows + 1);
        const t0 = performance.now();
        draw(y, rows);
        spent += performance.now() - t0;
        n += 1;
        if (n < frames) requestAnimationFrame(step);
        else requestAnimationFrame(() => resolve(spent));
      }
      requestAnimationFrame(step);
    });
  };
})();
