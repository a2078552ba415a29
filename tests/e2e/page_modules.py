"""Page modules bundled on their own, to run their real code in the real web view from a test or a
benchmark: the product page exposes nothing for tests, so a test loads the module it exercises
itself, as one script that puts the module's exports on a global."""
import base64
import functools
import json
import pathlib
import subprocess

ROOT = pathlib.Path(__file__).resolve().parents[2]
ESBUILD = ROOT / "node_modules" / ".bin" / "esbuild"


@functools.cache
def bundle(module, global_name):
    """The script text of `module` (a path under the repository, e.g. "src/lib/imageProcessor.ts")
    with its imports, which sets window[global_name] to the module's exports."""
    result = subprocess.run(
        [str(ESBUILD), str(ROOT / module), "--bundle", "--format=iife", "--global-name=__module",
         f"--alias:@platform/api={ROOT / 'platform' / 'api'}", "--target=es2022", "--log-level=error"],
        capture_output=True, text=True, check=True)
    return result.stdout + f"\nwindow[{global_name!r}] = __module;\n"


def load(session, module, global_name):
    """Runs the bundled module in the page of `session` (once per page) and returns nothing."""
    session.execute(f"if (!window[{global_name!r}]) {{ {bundle(module, global_name)} }}")


def wasm_modules_bundle(module, global_name):
    """`module` bundled for the page with its WebAssembly modules served from memory: the fetch of
    build/wasm/NAME.wasm answers with that file's bytes."""
    built = subprocess.run(
        [str(ESBUILD), str(ROOT / module), "--bundle", "--format=iife", "--global-name=__module",
         f"--alias:@platform/api={ROOT / 'platform' / 'api'}", "--target=es2022", "--log-level=error",
         "--define:import.meta.url=\"https://modules.test/src/lib/picture/module.ts\""],
        capture_output=True, text=True, check=True).stdout
    modules = {name: base64.b64encode((ROOT / "build" / "wasm" / name).read_bytes()).decode()
               for name in ("jpeg.wasm", "png.wasm")}
    return f"""
const modules = {json.dumps(modules)};
const realFetch = window.fetch;
window.fetch = async (url, ...rest) => {{
  const name = String(url).split('/').pop();
  if (String(url).includes('/build/wasm/') && modules[name]) {{
    return new Response(Uint8Array.from(atob(modules[name]), (c) => c.charCodeAt(0)));
  }}
  return realFetch(url, ...rest);
}};
{built}
window[{global_name!r}] = __module;"""
