#!/usr/bin/python3
"""The page's PNG band encoder (libdeflate compiled to WebAssembly, build/wasm/deflate.wasm) against
Debian's native libdeflate and zlib, on one thread, on the same Up-filtered scanlines of a 13 MP
photograph stand-in, cut into bands of about a megapixel as the export cuts them. Also the
WebAssembly encoder's whole band step from RGBA rows (filter, deflate, checksums, chunk). The
WebAssembly side runs in node (V8), not in the web view; the export benchmarks give the figures
measured in the page's workers. Prints; asserts nothing.

Run: /usr/bin/python3 bench/deflate/bench_deflate.py   (a few seconds; needs `make build` and
Debian's libdeflate0)."""
import ctypes
import json
import pathlib
import subprocess
import sys
import tempfile
import time
import zlib

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import pictures  # noqa: E402

WASM = ROOT / "build" / "wasm" / "deflate.wasm"
WIDTH, HEIGHT = 4160, 3120
BAND_PIXELS = 1 << 20
ROUNDS = 5

NODE = r"""
const fs = require('fs');
const [wasmPath, rgbaPath, linesPath, width, bandRows, rounds] = process.argv.slice(1);
const instance = new WebAssembly.Instance(new WebAssembly.Module(fs.readFileSync(wasmPath)), {});
const w = instance.exports;
w._initialize();
const rgba = fs.readFileSync(rgbaPath), lines = fs.readFileSync(linesPath);
const W = Number(width), R = Number(bandRows), heap = () => new Uint8Array(w.memory.buffer);
const best = (run) => { let b = Infinity, out = 0; for (let i = 0; i < Number(rounds); i++) {
  const t = performance.now(); out = run(); b = Math.min(b, performance.now() - t); } return [b, out]; };
const lineBytes = W * 3 + 1, rows = lines.length / lineBytes;
const [deflateMs, deflateBytes] = best(() => { let total = 0;
  for (let y = 0; y < rows; y += R) {
    const part = lines.subarray(y * lineBytes, Math.min(rows, y + R) * lineBytes);
    const at = w.band_input(part.length); heap().set(part, at);
    total += w.band_deflate(part.length, (y === 0 ? 2 : 0) | (y + R >= rows ? 4 : 0));
  } return total; });
const [bandMs, bandBytes] = best(() => { let total = 0;
  for (let y = 0; y < rows; y += R) {
    const n = Math.min(R, rows - y), above = y > 0 ? 1 : 0;
    const part = rgba.subarray((y - above) * W * 4, (y + n) * W * 4);
    const at = w.band_input(part.length); heap().set(part, at);
    total += w.band_encode(W, n, 3, above | (y === 0 ? 2 : 0) | (y + R >= rows ? 4 : 0));
  } return total; });
console.log(JSON.stringify({ deflateMs, deflateBytes, bandMs, bandBytes }));
"""


def best(run):
    times, out = [], None
    for _ in range(ROUNDS):
        start = time.perf_counter()
        out = run()
        times.append(time.perf_counter() - start)
    return min(times) * 1000, out


def main():
    from PIL import Image, ImageChops
    if not WASM.exists():
        raise SystemExit(f"{WASM} is missing: run make build first")
    lib = ctypes.CDLL("libdeflate.so.0")
    lib.libdeflate_alloc_compressor.restype = ctypes.c_void_p
    lib.libdeflate_deflate_compress.restype = ctypes.c_size_t
    lib.libdeflate_deflate_compress.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                                ctypes.c_void_p, ctypes.c_size_t]
    compressor = lib.libdeflate_alloc_compressor(1)

    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        photo = pictures.scene(tmp / "photo.jpg", WIDTH, HEIGHT, seed=1)
        with Image.open(photo) as image:
            rgb = image.convert("RGB")
        shifted = Image.new("RGB", rgb.size)
        shifted.paste(rgb.crop((0, 0, WIDTH, HEIGHT - 1)), (0, 1))
        filtered = ImageChops.subtract_modulo(rgb, shifted).tobytes()
        stride = WIDTH * 3
        lines = b"".join(b"\x02" + filtered[y * stride:(y + 1) * stride] for y in range(HEIGHT))
        (tmp / "lines").write_bytes(lines)
        (tmp / "rgba").write_bytes(rgb.convert("RGBA").tobytes())

        band_rows = BAND_PIXELS // WIDTH
        bands = [lines[y * (stride + 1):min(HEIGHT, y + band_rows) * (stride + 1)]
                 for y in range(0, HEIGHT, band_rows)]
        out = ctypes.create_string_buffer(len(bands[0]) * 2 + 4096)

        def native():
            return sum(lib.libdeflate_deflate_compress(compressor, band, len(band), out, len(out)) for band in bands)

        def zlib1():
            return sum(len(zlib.compress(band, 1)) for band in bands)

        native_ms, native_bytes = best(native)
        zlib_ms, zlib_bytes = best(zlib1)
        node = subprocess.run(["node", "-e", NODE, str(WASM), str(tmp / "rgba"), str(tmp / "lines"), str(WIDTH),
                               str(band_rows), str(ROUNDS)], capture_output=True, text=True)
        if node.returncode != 0:
            raise SystemExit(f"the WebAssembly run failed: {node.stderr.strip()}")
        wasm = json.loads(node.stdout)

    mb = len(lines) / 1e6
    print(f"\nDeflate of one {WIDTH}x{HEIGHT} photograph's Up-filtered RGB scanlines ({mb:.1f} MB) in "
          f"{len(bands)} bands of {band_rows} rows, level 1, one thread, best of {ROUNDS}:")
    print(f"  native libdeflate (Debian's) {native_ms:7.0f} ms  {native_bytes / 1e6:6.2f} MB")
    print(f"  native zlib                  {zlib_ms:7.0f} ms  {zlib_bytes / 1e6:6.2f} MB")
    print(f"  WebAssembly libdeflate, node {wasm['deflateMs']:7.0f} ms  {wasm['deflateBytes'] / 1e6:6.2f} MB"
          f"  = {wasm['deflateMs'] / native_ms:.2f}x native libdeflate's time")
    print(f"  WebAssembly whole band step from RGBA (filter, deflate, Adler-32, CRC, chunk): "
          f"{wasm['bandMs']:.0f} ms = {wasm['bandMs'] / native_ms:.2f}x native libdeflate's deflate alone")


if __name__ == "__main__":
    main()
