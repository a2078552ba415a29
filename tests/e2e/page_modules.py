"""Page modules bundled on their own, to run their real code in the real web view from a test or a
benchmark: the product page exposes nothing for tests, so a test loads the module it exercises
itself, as one script that puts the module's exports on a global."""
import functools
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
