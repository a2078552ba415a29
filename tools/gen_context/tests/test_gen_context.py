"""Tests of the build-time resolver: the real manifests and grant list, and small fixtures for
what must fail the build."""

import contextlib
import io
import json
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "gen_context"))

import gen_context as g  # noqa: E402

PLUGINS = os.path.join(ROOT, "platform", "plugins")
MANIFESTS = [os.path.join(PLUGINS, "core.permissions.json")] + [
    os.path.join(PLUGINS, d, "permissions.json")
    for d in ("app", "event", "image", "menu", "path", "resources", "tray", "webview", "window", "dialog", "fs",
              "opener", "os", "window_state")]
MAIN_CAPABILITY = os.path.join(ROOT, "shell", "capabilities", "main.json")
APP_CONFIG = os.path.join(ROOT, "shell", "config", "app.json")

CATALOGUE = g.load_catalogue(MANIFESTS)


def resolve(grants, catalogue=CATALOGUE, **cap):
    capability = {"windows": ["main"], "webviews": [], "local": True, "remote": [], "permissions": grants,
                  "origin": "test"}
    capability.update(cap)
    return g.resolve(catalogue, [capability])


def counts(table):
    return {k: len(v) for k, v in table.items()}


def fs_keys(*commands):
    return {f"plugin:fs|{c}": 1 for c in commands}


PATHS = lambda *ps: [{"path": p} for p in ps]  # noqa: E731
URLS = [{"url": "mailto:*"}, {"url": "tel:*"}, {"url": "http://*"}, {"url": "https://*"}]
READ_ALL = ["read_dir", "read_file", "read", "open", "read_text_file", "read_text_file_lines",
            "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists", "watch", "unwatch"]


class GenContextRealCatalogue(unittest.TestCase):
    def test_counts(self):
        self.assertEqual(g.catalogue_counts(CATALOGUE), (15, 495, 151))
        self.assertEqual(len(CATALOGUE["fs"].permissions), 136)
        self.assertEqual(len(CATALOGUE["core:window"].permissions), 152)

    def test_grants_and_what_each_reaches(self):
        core_path = {f"plugin:path|{c}": 1 for c in ("basename", "dirname", "extname", "is_absolute", "join",
                                                    "normalize", "resolve", "resolve_directory")}
        # (grants, allowed key -> entries (None: only the total is checked), denied, global scopes)
        cases = [
            (["core:window:allow-minimize"], {"plugin:window|minimize": 1}, {}, {}),
            (["core:window:deny-minimize"], {}, {"plugin:window|minimize": 1}, {}),
            (["core:resources:allow-close"], {"plugin:resources|close": 1}, {}, {}),
            (["core:window:allow-close"], {"plugin:window|close": 1}, {}, {}),
            (["core:image:allow-new", "core:menu:allow-new", "core:tray:allow-new"],
             {"plugin:image|new": 1, "plugin:menu|new": 1, "plugin:tray|new": 1}, {}, {}),
            (["core:menu:allow-set-as-windows-menu-for-nsapp"], {"plugin:menu|set_as_windows_menu_for_nsapp": 1}, {}, {}),
            (["core:window:allow-internal-toggle-maximize"], {"plugin:window|internal_toggle_maximize": 1}, {}, {}),
            (["core:app:allow-shell-version"], {"plugin:app|shell_version": 1}, {}, {}),
            (["core:path:default"], core_path, {}, {}),
            (["core:path:default", "core:path:default"], {k: 2 for k in core_path}, {}, {}),
            (["fs:default"],
             fs_keys("mkdir", "scope-app-index", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
                     "read_text_file_lines_next", "exists", "scope-app-recursive"), {},
             {"fs": {"allow": [], "deny": []}}),
            (["fs:deny-default"], {}, {}, {"fs": {"allow": [], "deny": []}}),
            (["fs:deny-webview-data-linux"], {}, {}, {"fs": {"allow": [], "deny": []}}),
            (["fs:scope"], {}, {}, {"fs": {"allow": [], "deny": []}}),
            (["fs:allow-read-text-file-lines"], fs_keys("read_text_file_lines", "read_text_file_lines_next"), {}, {}),
            (["fs:deny-read-text-file-lines"], {}, fs_keys("read_text_file_lines"), {}),
            (["fs:allow-write-file"], fs_keys("write_file", "open", "write"), {}, {}),
            (["fs:deny-write-file"], {}, fs_keys("write_file"), {}),
            (["fs:allow-app-read"], fs_keys(*READ_ALL), {},
             {"fs": {"allow": PATHS("$APPCONFIG", "$APPCONFIG/*", "$APPDATA", "$APPDATA/*", "$APPLOCALDATA",
                                    "$APPLOCALDATA/*", "$APPCACHE", "$APPCACHE/*", "$APPLOG", "$APPLOG/*"),
                     "deny": []}}),
            (["fs:allow-app-meta"], fs_keys("read_dir", "stat", "lstat", "fstat", "exists", "size"), {},
             {"fs": {"allow": PATHS("$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"), "deny": []}}),
            (["fs:scope-localdata"], {}, {}, {"fs": {"allow": PATHS("$LOCALDATA", "$LOCALDATA/*"), "deny": []}}),
            (["fs:scope-applocaldata"], {}, {}, {"fs": {"allow": PATHS("$APPLOCALDATA", "$APPLOCALDATA/*"), "deny": []}}),
            (["os:default"], {f"plugin:os|{c}": 1 for c in ("arch", "exe_extension", "family", "locale", "os_type",
                                                           "platform", "version")}, {}, {}),
            (["os:allow-hostname"], {"plugin:os|hostname": 1}, {}, {}),
            (["os:allow-available-memory"], {"plugin:os|available_memory": 1}, {}, {}),
            (["opener:default"], {"plugin:opener|open_url": 1, "plugin:opener|reveal_item_in_dir": 1}, {},
             {"opener": {"allow": URLS, "deny": []}}),
            (["dialog:default", "dialog:allow-open"],
             {"plugin:dialog|ask": 1, "plugin:dialog|confirm": 1, "plugin:dialog|message": 1,
              "plugin:dialog|save": 1, "plugin:dialog|open": 2}, {}, {}),
        ]
        for grants, allowed, denied, scopes in cases:
            with self.subTest(grants=grants):
                r = resolve(grants)
                self.assertEqual(counts(r.allowed), allowed)
                self.assertEqual(counts(r.denied), denied)
                self.assertEqual(json.loads(json.dumps(r.global_scopes)), scopes)

    def test_core_default_reaches_88_commands_once(self):
        r = resolve(["core:default"])
        self.assertEqual(len(r.allowed), 88)
        self.assertTrue(all(len(v) == 1 for v in r.allowed.values()))
        self.assertEqual(sum(k.startswith("plugin:window|") for k in r.allowed), 26)

    def test_the_grant_list_of_the_program(self):
        r = g.resolve(CATALOGUE, [g.load_capability(g._read_json(MAIN_CAPABILITY), MAIN_CAPABILITY)])
        self.assertEqual(len(r.allowed), 123)
        self.assertEqual(sum(map(len, r.allowed.values())), 134)
        self.assertEqual(sorted(k for k, v in r.allowed.items() if len(v) == 2),
                         sorted(["plugin:dialog|open", "plugin:fs|exists", "plugin:fs|read_file"]
                                + [f"plugin:path|{c}" for c in ("basename", "dirname", "extname", "is_absolute",
                                                                "join", "normalize", "resolve",
                                                                "resolve_directory")]))
        self.assertEqual(r.denied, {})
        self.assertEqual(json.loads(json.dumps(r.global_scopes)),
                         {"fs": {"allow": [], "deny": []}, "opener": {"allow": URLS, "deny": []}})
        for entries in r.allowed.values():
            for e in entries:
                self.assertEqual(e.template(), (None, ("main",), (), None))
        # The order of the grants does not change the table.
        grants = g._read_json(MAIN_CAPABILITY)["permissions"]
        reversed_r = resolve(list(reversed(grants)))
        self.assertEqual(counts(reversed_r.allowed), counts(r.allowed))

    def test_remote_pages_and_webviews_shape_the_entries(self):
        r = resolve(["os:allow-arch"], local=True, remote=["https://*.example.com/*"], webviews=["panel"])
        entries = r.allowed["plugin:os|arch"]
        self.assertEqual([e.template() for e in entries],
                         [(None, ("main",), ("panel",), None),
                          ("https://*.example.com/*", ("main",), ("panel",), None)])


def manifest(**body):
    body.setdefault("manifest", "demo")
    return body


def catalogue_of(*manifests):
    return g.assemble_catalogue(g.load_manifest(m, f"fixture{i}.json") for i, m in enumerate(manifests))


class GenContextErrors(unittest.TestCase):
    def assertFails(self, fn, *fragments):
        with self.assertRaises(g.GenError) as caught:
            fn()
        for fragment in fragments:
            self.assertIn(fragment, str(caught.exception))

    def test_grants_that_name_nothing(self):
        cases = [
            ("core:allow-minimize", ["grant 'core:allow-minimize' names nothing", "'core' has no permission"]),
            ("core:window:allow-fly", ["'allow-fly'"]),
            ("nope:default", ["names the manifest 'nope', which does not exist"]),
            ("default", ["names no manifest"]),
        ]
        for grant, fragments in cases:
            with self.subTest(grant=grant):
                self.assertFails(lambda: resolve([grant]), *fragments)

    def test_manifests_that_do_not_hold_together(self):
        cases = [
            ("member naming nothing", [manifest(commands=["go"], sets={"s": ["allow-go", "allow-stop"]})],
             ["member 'allow-stop' of set demo:s names nothing"]),
            ("member in a missing manifest", [manifest(default=["other:default"])],
             ["member 'other:default' of set demo:default names the manifest 'other'"]),
            ("command twice", [manifest(commands=["go", "go"])], ["command 'go' is listed twice"]),
            ("bad command name", [manifest(commands=["Go-now"])], ["command 'Go-now'"]),
            ("permission declared twice", [manifest(commands=["go"], permissions={"allow-go": {}})],
             ["permission 'allow-go' is declared twice"]),
            ("permission and set", [manifest(commands=["go"], sets={"allow-go": []})],
             ["'allow-go' names both a permission and a permission set"]),
            ("identifier default", [manifest(permissions={"default": {}})], ["\"default\" names the default set"]),
            ("identifier with colon", [manifest(sets={"a:b": []})], ["must not contain \":\""]),
            ("widened without its command", [manifest(commands=["go"], widened={"allow-stop": ["go"]})],
             ["widened 'allow-stop'"]),
            ("unknown key", [manifest(command=["go"])], ["unknown key(s) 'command'"]),
            ("core with commands", [manifest(manifest="core", commands=["go"])], ["cannot hold commands"]),
            ("manifest twice", [manifest(), manifest()], ["fixture1.json: manifest 'demo' is already declared in fixture0.json"]),
            ("group of unknown variable",
             [manifest(directory_scopes={"member": "path", "variables": ["$HOME"], "groups": {"app": ["$APPDATA"]}})],
             ["names '$APPDATA', which is not a listed variable"]),
        ]
        for name, manifests, fragments in cases:
            with self.subTest(name):
                self.assertFails(lambda: catalogue_of(*manifests), *fragments)

    def test_resolution_faults(self):
        loop = catalogue_of(manifest(commands=["go"], sets={"a": ["b"], "b": ["allow-go", "a"]}))
        self.assertFails(lambda: resolve(["demo:a"], catalogue=loop), "permission set demo:a contains itself")
        scoped = catalogue_of(manifest(permissions={"both": {"allow": ["go"], "scope_allow": [{"path": "/"}]}}))
        self.assertFails(lambda: resolve(["demo:both"], catalogue=scoped), "command scopes are not supported")
        self.assertFails(lambda: g.load_capability({"local": False, "permissions": []}, "cap.json"),
                         "cap.json: grants to no page")

    def test_directory_scopes_expand_per_folder_word(self):
        cat = catalogue_of(manifest(
            permissions={"read": {"allow": ["read"]}},
            directory_scopes={"member": "path", "variables": ["$HOME", "$TEMP"], "groups": {"both": ["$TEMP", "$HOME"]},
                              "scope_permissions": {"scope-{word}": ["{dir}", "{dir}/*"]},
                              "permission_sets": {"allow-{word}-read": ["read", "scope-{word}"]}}))
        demo = cat["demo"]
        self.assertEqual(sorted(demo.permissions), ["read", "scope-both", "scope-home", "scope-temp"])
        self.assertEqual(demo.permissions["scope-both"].scope_allow, PATHS("$TEMP", "$TEMP/*", "$HOME", "$HOME/*"))
        self.assertEqual(demo.sets["allow-home-read"].members, ["read", "scope-home"])

    def test_command_line_reports_the_fault_and_fails(self):
        with tempfile.TemporaryDirectory() as tmp:
            cap = os.path.join(tmp, "cap.json")
            with open(cap, "w") as f:
                json.dump({"windows": ["main"], "permissions": ["fs:allow-teleport"]}, f)
            err = io.StringIO()
            with contextlib.redirect_stderr(err):
                status = g.main(["acl", *sum((["--manifest", m] for m in MANIFESTS), []), "--capability", cap,
                                 "--out", os.path.join(tmp, "out.cpp")])
            self.assertEqual(status, 1)
            self.assertIn("gen_context: error:", err.getvalue())
            self.assertIn("grant 'fs:allow-teleport' names nothing", err.getvalue())
            self.assertFalse(os.path.exists(os.path.join(tmp, "out.cpp")))


class GenContextConfig(unittest.TestCase):
    def config(self):
        return g._read_json(APP_CONFIG)

    def emit(self, config):
        return g.emit_context(config, "app.json", "page_assets::make_embedded_assets", "ostrel::kDefaultWindowIconRgba")

    def test_every_window_key_is_written(self):
        code = self.emit(self.config())
        for line in ["w.label = std::string(\"main\", 4);", "w.width = 900.0;", "w.height = 600.0;",
                     "w.min_width = 720.0;", "w.min_height = 480.0;", "w.max_width = std::nullopt;",
                     "w.decorations = false;", "w.shadow = true;", "w.devtools = true;", "w.center = false;",
                     "w.title = std::string(\"Ostrel\", 6);", "w.zoom_hotkeys_enabled = false;",
                     "w.url = platform::WindowUrl{platform::WindowUrlKind::App, std::string(\"index.html\", 10)};",
                     "w.scroll_bar_style = platform::ScrollBarStyle::Default;",
                     "w.title_bar_style = platform::TitleBarStyle::Visible;"]:
            self.assertIn(line, code)
        self.assertEqual(code.count("    w."), len(g.WINDOW_FIELDS))

    def test_missing_unknown_and_mistyped_keys_fail(self):
        def without(key):
            c = self.config()
            del c["app"]["windows"][0][key]
            return c

        def with_window(key, value):
            c = self.config()
            c["app"]["windows"][0][key] = value
            return c

        cases = [
            (without("shadow"), "app.windows[0]: missing key 'shadow'"),
            (with_window("shadowy", True), "unknown key(s) 'shadowy'"),
            (with_window("width", "900"), "app.windows[0].width: expected a number"),
            (with_window("theme", "blue"), "app.windows[0].theme: expected one of 'light', 'dark'"),
            (with_window("backgroundColor", [1, 2, 3]), "expected [red, green, blue, alpha]"),
        ]
        for config, fragment in cases:
            with self.subTest(fragment):
                with self.assertRaises(g.GenError) as caught:
                    self.emit(config)
                self.assertIn(fragment, str(caught.exception))

    def test_optional_forms_are_written_as_values(self):
        c = self.config()
        w = c["app"]["windows"][0]
        w.update({"theme": "dark", "backgroundColor": [1, 2, 3, 255], "preventOverflow": {"width": 4, "height": 5},
                  "url": "https://example.com/", "trafficLightPosition": {"x": 1, "y": 2}})
        code = self.emit(c)
        for line in ["w.theme = platform::Theme::Dark;", "w.background_color = platform::Color{1, 2, 3, 255};",
                     "w.prevent_overflow = platform::PreventOverflow{true, 4.0, 5.0};",
                     "platform::WindowUrlKind::External", "platform::LogicalPosition{1.0, 2.0}"]:
            self.assertIn(line, code)

    def test_texts_become_exact_literals(self):
        cases = [("plain", '"plain"'), ('q"b\\', '"q\\"b\\\\"'), ("a\nb", '"a\\012b"'), ("é", '"\\303\\251"'),
                 ("??=", '"\\077\\077="'), ("\x001", '"\\0001"')]
        for text, literal in cases:
            self.assertEqual(g.cstr(text), literal)


if __name__ == "__main__":
    unittest.main()
