#!/usr/bin/python3
"""Build-time generator of the application context.

Two jobs, one per sub-command:

  acl      reads the permission manifests and the grant lists (capabilities), expands the
           manifests, resolves the grants and writes C++ that builds the permission catalogue and
           the resolved access table from literal data at start-up;
  context  reads the configuration record (shell/config/app.json) and writes C++ that fills
           platform::Context from literal values.

Standard library only. Any name that resolves to nothing, any unknown or missing key, fails the
build with a message naming the file and the offending value.
"""

import argparse
import json
import re
import sys
from collections import OrderedDict


class GenError(Exception):
    """A fault in the inputs; reported as "gen_context: error: <message>"."""


# --------------------------------------------------------------------------------------------
# Manifests
# --------------------------------------------------------------------------------------------

CORE_PREFIX = "core:"
NAME_RE = re.compile(r"^[a-z0-9]+(-[a-z0-9]+)*$")
COMMAND_RE = re.compile(r"^[a-z0-9]+(_[a-z0-9]+)*$")


class Permission:
    def __init__(self, identifier, allow=None, deny=None, description=None, scope_allow=None,
                 scope_deny=None):
        self.identifier = identifier
        self.allow = list(allow or [])
        self.deny = list(deny or [])
        self.description = description
        self.scope_allow = scope_allow  # None when absent, else a list of JSON values
        self.scope_deny = scope_deny


class PermissionSet:
    def __init__(self, identifier, members, description=""):
        self.identifier = identifier
        self.members = list(members)
        self.description = description


class Manifest:
    def __init__(self, key, origin):
        self.key = key
        self.origin = origin  # the file it came from, for messages
        self.default = None  # PermissionSet or None
        self.permissions = {}
        self.sets = {}

    @property
    def plugin(self):
        """The plugin name the manifest's commands are dispatched under; None for "core"."""
        if self.key == "core":
            return None
        if self.key.startswith(CORE_PREFIX):
            return self.key[len(CORE_PREFIX):]
        return self.key


def _expect_keys(obj, allowed, where):
    if not isinstance(obj, dict):
        raise GenError(f"{where}: expected a JSON object")
    unknown = sorted(set(obj) - set(allowed))
    if unknown:
        raise GenError(f"{where}: unknown key(s) {', '.join(repr(k) for k in unknown)}")


def _object(value, where):
    if not isinstance(value, dict):
        raise GenError(f"{where}: expected a JSON object")
    return value


def _string_list(value, where):
    if not isinstance(value, list) or not all(isinstance(v, str) for v in value):
        raise GenError(f"{where}: expected a list of texts")
    return list(value)


def _check_identifier(identifier, where):
    if identifier == "default":
        raise GenError(f"{where}: \"default\" names the default set and cannot name a permission or set")
    if ":" in identifier:
        raise GenError(f"{where}: identifier {identifier!r} must not contain \":\"")
    if not NAME_RE.match(identifier):
        raise GenError(f"{where}: identifier {identifier!r} is not lower-case words joined by \"-\"")


def load_manifest(data, origin):
    """Expands one compact manifest (parsed JSON) into a Manifest."""
    _expect_keys(data, ["manifest", "commands", "widened", "permissions", "directory_scopes", "sets",
                        "default"], origin)
    key = data.get("manifest")
    if not isinstance(key, str) or not key:
        raise GenError(f"{origin}: \"manifest\" must name the manifest key")
    m = Manifest(key, origin)
    where = f"{origin} ({key})"

    def add_permission(p):
        _check_identifier(p.identifier, where)
        if p.identifier in m.permissions:
            raise GenError(f"{where}: permission {p.identifier!r} is declared twice")
        m.permissions[p.identifier] = p

    # Commands: each gives an "allow-" and a "deny-" permission for itself alone.
    commands = _string_list(data.get("commands", []), f"{where} commands")
    if m.plugin is None and commands:
        raise GenError(f"{where}: the \"core\" manifest has no plugin name and cannot hold commands")
    seen = set()
    for c in commands:
        if not COMMAND_RE.match(c):
            raise GenError(f"{where}: command {c!r} is not lower-case words joined by \"_\"")
        if c in seen:
            raise GenError(f"{where}: command {c!r} is listed twice")
        seen.add(c)
        k = c.replace("_", "-")
        add_permission(Permission("allow-" + k, allow=[c]))
        add_permission(Permission("deny-" + k, deny=[c]))

    # "allow-" permissions that admit more than their own command.
    for identifier, allow in _object(data.get("widened", {}), f"{where} widened").items():
        p = m.permissions.get(identifier)
        if p is None or not identifier.startswith("allow-") or p.deny:
            raise GenError(f"{where}: widened {identifier!r} is not the \"allow-\" permission of a command")
        p.allow = _string_list(allow, f"{where} widened {identifier}")

    # Permissions that follow no rule, told whole.
    for identifier, body in _object(data.get("permissions", {}), f"{where} permissions").items():
        pw = f"{where} permission {identifier!r}"
        _expect_keys(body, ["allow", "deny", "description", "scope_allow", "scope_deny"], pw)
        description = body.get("description")
        if description is not None and not isinstance(description, str):
            raise GenError(f"{pw}: description must be a text")
        for field in ("scope_allow", "scope_deny"):
            if field in body and not isinstance(body[field], list):
                raise GenError(f"{pw}: {field} must be a list of JSON values")
        add_permission(Permission(identifier,
                                  allow=_string_list(body.get("allow", []), pw + " allow"),
                                  deny=_string_list(body.get("deny", []), pw + " deny"),
                                  description=description,
                                  scope_allow=body.get("scope_allow"),
                                  scope_deny=body.get("scope_deny")))

    set_decls = []  # (identifier, members, where)

    # Scope permissions and permission sets, one of each template per folder word.
    scopes = data.get("directory_scopes")
    if scopes is not None:
        sw = f"{where} directory_scopes"
        _expect_keys(scopes, ["member", "variables", "groups", "scope_permissions", "permission_sets"], sw)
        member = scopes.get("member")
        if not isinstance(member, str) or not member:
            raise GenError(f"{sw}: \"member\" must name the scope value's member")
        variables = _string_list(scopes.get("variables", []), sw + " variables")
        words = OrderedDict()
        for v in variables:
            if not re.match(r"^\$[A-Z]+$", v):
                raise GenError(f"{sw}: variable {v!r} is not \"$\" followed by capital letters")
            word = v[1:].lower()
            if word in words:
                raise GenError(f"{sw}: variable {v!r} is listed twice")
            words[word] = [v]
        for word, folders in _object(scopes.get("groups", {}), sw + " groups").items():
            folders = _string_list(folders, f"{sw} group {word!r}")
            if word in words:
                raise GenError(f"{sw}: group word {word!r} is also the word of a variable")
            for v in folders:
                if v not in variables:
                    raise GenError(f"{sw}: group {word!r} names {v!r}, which is not a listed variable")
            words[word] = folders
        for word, folders in words.items():
            for name_t, values_t in _object(scopes.get("scope_permissions", {}), sw + " scope_permissions").items():
                values_t = _string_list(values_t, f"{sw} scope permission {name_t!r}")
                values = [{member: t.replace("{dir}", folder)} for folder in folders for t in values_t]
                add_permission(Permission(name_t.replace("{word}", word), scope_allow=values))
            for set_t, members_t in _object(scopes.get("permission_sets", {}), sw + " permission_sets").items():
                members_t = _string_list(members_t, f"{sw} permission set {set_t!r}")
                set_decls.append((set_t.replace("{word}", word),
                                  [mt.replace("{word}", word) for mt in members_t], sw))

    for identifier, members in _object(data.get("sets", {}), f"{where} sets").items():
        set_decls.append((identifier, _string_list(members, f"{where} set {identifier!r}"), where))

    for identifier, members, sw in set_decls:
        _check_identifier(identifier, sw)
        if identifier in m.sets:
            raise GenError(f"{sw}: permission set {identifier!r} is declared twice")
        if identifier in m.permissions:
            raise GenError(f"{sw}: {identifier!r} names both a permission and a permission set")
        m.sets[identifier] = PermissionSet(identifier, members)

    if "default" in data:
        m.default = PermissionSet("default", _string_list(data["default"], f"{where} default"))
    return m


def load_catalogue(paths):
    """Loads every manifest file into {key: Manifest}; see assemble_catalogue."""
    return assemble_catalogue(load_manifest(_read_json(path), path) for path in paths)


def assemble_catalogue(manifests):
    """Keys the manifests and checks that every set member names an entry."""
    catalogue = {}
    for m in manifests:
        if m.key in catalogue:
            raise GenError(f"{m.origin}: manifest {m.key!r} is already declared in {catalogue[m.key].origin}")
        catalogue[m.key] = m
    # A member that names nothing fails now, whether or not a grant reaches it.
    for m in catalogue.values():
        sets = list(m.sets.values()) + ([m.default] if m.default else [])
        for s in sets:
            for member in s.members:
                _lookup(catalogue, m, member, f"member {member!r} of set {m.key}:{s.identifier}")
    return catalogue


def split_full_identifier(full):
    """"core:window:allow-minimize" -> ("core:window", "allow-minimize"); split at the last ":"."""
    if ":" not in full:
        return None, full
    key, _, identifier = full.rpartition(":")
    return key, identifier


def _lookup(catalogue, manifest, name, what):
    """Resolves a grant or a set member to ("permission"|"set", Manifest, object)."""
    key, identifier = split_full_identifier(name)
    if key is not None:
        manifest = catalogue.get(key)
        if manifest is None:
            raise GenError(f"{what} names the manifest {key!r}, which does not exist")
    if identifier == "default":
        if manifest.default is None:
            raise GenError(f"{what} names the default set of {manifest.key!r}, which has none")
        return "set", manifest, manifest.default
    if identifier in manifest.permissions:
        return "permission", manifest, manifest.permissions[identifier]
    if identifier in manifest.sets:
        return "set", manifest, manifest.sets[identifier]
    raise GenError(f"{what} names nothing: {manifest.key!r} has no permission or permission set {identifier!r}")


def reached_permissions(catalogue, grant):
    """The (Manifest, Permission) pairs a grant reaches, in order, sets expanded depth first."""
    key, _ = split_full_identifier(grant)
    if key is None:
        raise GenError(f"grant {grant!r} names no manifest (expected \"<manifest>:<identifier>\")")
    out = []

    def walk(kind, manifest, obj, chain):
        if kind == "permission":
            out.append((manifest, obj))
            return
        label = f"{manifest.key}:{obj.identifier}"
        if label in chain:
            raise GenError(f"permission set {label} contains itself (through {' -> '.join(chain + [label])})")
        for member in obj.members:
            walk(*_lookup(catalogue, manifest, member, f"member {member!r} of set {label}"), chain + [label])

    walk(*_lookup(catalogue, None, grant, f"grant {grant!r}"), [])
    return out


# --------------------------------------------------------------------------------------------
# Resolution
# --------------------------------------------------------------------------------------------

class Entry:
    """One allowed (or denied) entry: where calls may come from."""

    def __init__(self, remote_url, windows, webviews):
        self.remote_url = remote_url  # None for local pages
        self.windows = tuple(windows)
        self.webviews = tuple(webviews)
        self.scope_id = None

    def template(self):
        return (self.remote_url, self.windows, self.webviews, self.scope_id)


class Resolved:
    def __init__(self):
        self.allowed = {}  # key -> [Entry]
        self.denied = {}
        self.command_scopes = {}
        self.global_scopes = {}  # plugin -> {"allow": [...], "deny": [...]}
        self.has_app_acl = False


def load_capability(data, origin):
    _expect_keys(data, ["description", "windows", "webviews", "local", "remote", "permissions"], origin)
    cap = {
        "windows": _string_list(data.get("windows", []), origin + " windows"),
        "webviews": _string_list(data.get("webviews", []), origin + " webviews"),
        "local": data.get("local", True),
        "remote": _string_list(data.get("remote", []), origin + " remote"),
        "permissions": _string_list(data.get("permissions", []), origin + " permissions"),
        "origin": origin,
    }
    if not isinstance(cap["local"], bool):
        raise GenError(f"{origin}: \"local\" must be true or false")
    if not cap["local"] and not cap["remote"]:
        raise GenError(f"{origin}: grants to no page: \"local\" is false and \"remote\" is empty")
    return cap


def resolve(catalogue, capabilities):
    """Resolves the grants of every capability, in order, into the tables of the access rules."""
    out = Resolved()
    for cap in capabilities:
        contexts = ([None] if cap["local"] else []) + list(cap["remote"])
        for grant in cap["permissions"]:
            try:
                reached = reached_permissions(catalogue, grant)
            except GenError as e:
                raise GenError(f"{cap['origin']}: {e}") from None
            for manifest, p in reached:
                plugin = manifest.plugin
                if p.allow or p.deny:
                    if p.scope_allow or p.scope_deny:
                        raise GenError(f"{cap['origin']}: grant {grant!r} reaches {manifest.key}:{p.identifier}, "
                                       "which carries both commands and scope values; command scopes are not "
                                       "supported")
                    for table, commands in ((out.allowed, p.allow), (out.denied, p.deny)):
                        for c in commands:
                            key = f"plugin:{plugin}|{c}"
                            for ctx in contexts:
                                table.setdefault(key, []).append(Entry(ctx, cap["windows"], cap["webviews"]))
                else:
                    scope = out.global_scopes.setdefault(plugin, {"allow": [], "deny": []})
                    scope["allow"].extend(p.scope_allow or [])
                    scope["deny"].extend(p.scope_deny or [])
    return out


def catalogue_counts(catalogue):
    """(manifests, permissions, permission sets) — for messages and tests."""
    return (len(catalogue), sum(len(m.permissions) for m in catalogue.values()),
            sum(len(m.sets) for m in catalogue.values()))


# --------------------------------------------------------------------------------------------
# C++ emission helpers
# --------------------------------------------------------------------------------------------

def cstr(text):
    """A C++ narrow string literal holding the UTF-8 bytes of text exactly."""
    out = ['"']
    for b in text.encode("utf-8"):
        ch = chr(b)
        if ch == '"' or ch == "\\":
            out.append("\\" + ch)
        elif 0x20 <= b < 0x7F and ch != "?":
            out.append(ch)
        else:
            out.append("\\%03o" % b)  # octal: never swallows a following digit beyond three
    out.append('"')
    return "".join(out)


def sv(text):
    return "std::string_view{" + cstr(text) + ", " + str(len(text.encode("utf-8"))) + "}"


def json_text(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


class Pool:
    """A flat array of texts; lists become (begin, count) ranges into it."""

    def __init__(self):
        self.items = []

    def add(self, texts):
        begin = len(self.items)
        self.items.extend(texts)
        return f"{{{begin}, {len(texts)}}}"

    def emit(self, name):
        if not self.items:
            return f"constexpr std::array<std::string_view, 0> {name}{{}};\n"
        body = ",\n".join("    " + sv(t) for t in self.items)
        return f"constexpr std::array<std::string_view, {len(self.items)}> {name}{{\n{body},\n}};\n"


HEADER_NOTE = "// Generated by tools/gen_context/gen_context.py from {sources}. Do not edit.\n"


def emit_acl(catalogue, resolved, sources):
    names = Pool()   # command names, set members
    jsons = Pool()   # scope values as JSON text
    manifests_out, permissions_out, sets_out = [], [], []

    def json_range(values):
        return "kAbsent" if values is None else jsons.add([json_text(v) for v in values])

    for key in sorted(catalogue, key=lambda k: k.encode()):
        m = catalogue[key]
        perm_begin, set_begin = len(permissions_out), len(sets_out)
        for pid in sorted(m.permissions, key=lambda k: k.encode()):
            p = m.permissions[pid]
            permissions_out.append("  {%s, %s, %s, %s, %s, %s, %s}" % (
                sv(p.identifier), names.add(p.allow), names.add(p.deny),
                "true" if p.description is not None else "false", sv(p.description or ""),
                json_range(p.scope_allow), json_range(p.scope_deny)))
        for sid in sorted(m.sets, key=lambda k: k.encode()):
            s = m.sets[sid]
            sets_out.append("  {%s, %s, %s}" % (sv(s.identifier), sv(s.description), names.add(s.members)))
        default = ("true, %s, %s" % (sv(m.default.description), names.add(m.default.members))
                   if m.default else "false, {}, {0, 0}")
        manifests_out.append("  {%s, %s, {%d, %d}, {%d, %d}}" % (
            sv(key), default, perm_begin, len(permissions_out) - perm_begin,
            set_begin, len(sets_out) - set_begin))

    # Entries: identical entries share one template; each key lists its template indexes.
    templates, template_index, refs = [], {}, []

    def entry_refs(entries):
        begin = len(refs)
        for e in entries:
            t = e.template()
            if t not in template_index:
                template_index[t] = len(templates)
                templates.append(t)
            refs.append(template_index[t])
        return f"{{{begin}, {len(entries)}}}"

    def table_rows(table):
        return ["  {%s, %s}" % (sv(k), entry_refs(table[k])) for k in sorted(table, key=lambda k: k.encode())]

    allowed_rows = table_rows(resolved.allowed)
    denied_rows = table_rows(resolved.denied)
    template_rows = []
    for remote_url, windows, webviews, _scope in templates:
        template_rows.append("  {%s, %s, %s, %s}" % (
            "true" if remote_url is not None else "false", sv(remote_url or ""),
            names.add(list(windows)), names.add(list(webviews))))
    global_rows = []
    for plugin in sorted(resolved.global_scopes, key=lambda k: k.encode()):
        scope = resolved.global_scopes[plugin]
        global_rows.append("  {%s, %s, %s}" % (
            sv(plugin), jsons.add([json_text(v) for v in scope["allow"]]),
            jsons.add([json_text(v) for v in scope["deny"]])))

    def rows(type_name, name, items):
        if not items:
            return f"constexpr std::array<{type_name}, 0> {name}{{}};\n"
        return (f"constexpr std::array<{type_name}, {len(items)}> {name}{{{{\n" + ",\n".join(items)
                + f",\n}}}};\n")

    m_count, p_count, s_count = catalogue_counts(catalogue)
    entry_count = sum(len(v) for v in resolved.allowed.values())
    return (
        HEADER_NOTE.format(sources=sources)
        + f"// {m_count} manifests, {p_count} permissions, {s_count} permission sets; "
        f"{len(resolved.allowed)} allowed keys with {entry_count} entries.\n"
        + "#include <array>\n#include <cstdint>\n#include <string_view>\n\n"
        + '#include "ostrel/app_acl.hpp"\n#include "ostrel/literal_acl.hpp"\n\n'
        + "namespace ostrel {\nnamespace {\n\nusing namespace ostrel::literal;\n"
        + "constexpr Range kAbsent{0, 0, false};\n\n"
        + names.emit("kNames") + "\n" + jsons.emit("kJson") + "\n"
        + rows("PermissionLit", "kPermissions", permissions_out) + "\n"
        + rows("SetLit", "kSets", sets_out) + "\n"
        + rows("ManifestLit", "kManifests", manifests_out) + "\n"
        + rows("EntryLit", "kEntryTemplates", template_rows) + "\n"
        + "constexpr std::array<std::uint32_t, %d> kEntryRefs{\n%s\n};\n\n" % (
            len(refs), "\n".join("    " + ", ".join(map(str, refs[i:i + 24])) + "," for i in range(0, len(refs), 24)))
        + rows("KeyLit", "kAllowed", allowed_rows) + "\n"
        + rows("KeyLit", "kDenied", denied_rows) + "\n"
        + rows("ScopeLit", "kGlobalScopes", global_rows) + "\n"
        + "constexpr CatalogueData kCatalogueData{kNames, kJson, kPermissions, kSets, kManifests};\n"
        + "constexpr TableData kTableData{kNames, kJson, kEntryTemplates, kEntryRefs, kAllowed, kDenied,\n"
        + "                               kGlobalScopes, %s};\n\n" % ("true" if resolved.has_app_acl else "false")
        + "}  // namespace\n\n"
        + "platform::Result<platform::Catalogue> generated_catalogue() { return build_catalogue(kCatalogueData); }\n\n"
        + "platform::Result<platform::ResolvedTable> generated_resolved_table() { return build_table(kTableData); }\n\n"
        + "}  // namespace ostrel\n")


# --------------------------------------------------------------------------------------------
# Configuration record
# --------------------------------------------------------------------------------------------

def _num(value, where):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise GenError(f"{where}: expected a number")
    return repr(float(value))


def _bool(value, where):
    if not isinstance(value, bool):
        raise GenError(f"{where}: expected true or false")
    return "true" if value else "false"


def _text(value, where):
    if not isinstance(value, str):
        raise GenError(f"{where}: expected a text")
    return "std::string(" + cstr(value) + ", " + str(len(value.encode("utf-8"))) + ")"


def _optional(conv):
    def f(value, where):
        return "std::nullopt" if value is None else conv(value, where)
    return f


def _enum(type_name, mapping):
    def f(value, where):
        if value not in mapping:
            raise GenError(f"{where}: expected one of {', '.join(repr(k) for k in mapping)}")
        return f"platform::{type_name}::{mapping[value]}"
    return f


def _color(value, where):
    if (not isinstance(value, list) or len(value) != 4
            or not all(isinstance(c, int) and not isinstance(c, bool) and 0 <= c <= 255 for c in value)):
        raise GenError(f"{where}: expected [red, green, blue, alpha], each 0 to 255")
    return "platform::Color{%d, %d, %d, %d}" % tuple(value)


def _window_url(value, where):
    if not isinstance(value, str) or not value:
        raise GenError(f"{where}: expected a page path or a URL")
    m = re.match(r"^([A-Za-z][A-Za-z0-9+.-]*):", value)
    if m is None:
        kind = "App"
    elif m.group(1).lower() in ("http", "https"):
        kind = "External"
    else:
        kind = "CustomProtocol"
    return "platform::WindowUrl{platform::WindowUrlKind::%s, %s}" % (kind, _text(value, where))


def _prevent_overflow(value, where):
    if isinstance(value, bool):
        return "platform::PreventOverflow{%s, std::nullopt, std::nullopt}" % _bool(value, where)
    _expect_keys(value, ["width", "height"], where)
    return "platform::PreventOverflow{true, %s, %s}" % (
        _num(value.get("width"), where + ".width"), _num(value.get("height"), where + ".height"))


def _position(value, where):
    _expect_keys(value, ["x", "y"], where)
    return "platform::LogicalPosition{%s, %s}" % (_num(value.get("x"), where + ".x"), _num(value.get("y"), where + ".y"))


def _effects(value, where):
    _expect_keys(value, ["effects", "state", "radius", "color"], where)
    effects = _string_list(value.get("effects", []), where + ".effects")
    return "platform::WindowEffects{{%s}, %s, %s, %s}" % (
        ", ".join(_text(e, where) for e in effects), _optional(_text)(value.get("state"), where + ".state"),
        _optional(_num)(value.get("radius"), where + ".radius"), _optional(_color)(value.get("color"), where + ".color"))


def _data_store(value, where):
    if (not isinstance(value, list) or len(value) != 16
            or not all(isinstance(b, int) and not isinstance(b, bool) and 0 <= b <= 255 for b in value)):
        raise GenError(f"{where}: expected 16 bytes")
    return "std::array<std::uint8_t, 16>{%s}" % ", ".join(map(str, value))


# The main window record, key by key, in the record's order: JSON key, C++ field, conversion.
WINDOW_FIELDS = [
    ("label", "label", _text),
    ("create", "create", _bool),
    ("url", "url", _window_url),
    ("userAgent", "user_agent", _optional(_text)),
    ("dragDropEnabled", "drag_drop_enabled", _bool),
    ("center", "center", _bool),
    ("x", "x", _optional(_num)),
    ("y", "y", _optional(_num)),
    ("width", "width", _num),
    ("height", "height", _num),
    ("minWidth", "min_width", _optional(_num)),
    ("minHeight", "min_height", _optional(_num)),
    ("maxWidth", "max_width", _optional(_num)),
    ("maxHeight", "max_height", _optional(_num)),
    ("preventOverflow", "prevent_overflow", _optional(_prevent_overflow)),
    ("resizable", "resizable", _bool),
    ("maximizable", "maximizable", _bool),
    ("minimizable", "minimizable", _bool),
    ("closable", "closable", _bool),
    ("title", "title", _text),
    ("fullscreen", "fullscreen", _bool),
    ("focus", "focus", _bool),
    ("focusable", "focusable", _bool),
    ("transparent", "transparent", _bool),
    ("maximized", "maximized", _bool),
    ("visible", "visible", _bool),
    ("decorations", "decorations", _bool),
    ("alwaysOnBottom", "always_on_bottom", _bool),
    ("alwaysOnTop", "always_on_top", _bool),
    ("visibleOnAllWorkspaces", "visible_on_all_workspaces", _bool),
    ("contentProtected", "content_protected", _bool),
    ("skipTaskbar", "skip_taskbar", _bool),
    ("windowClassname", "window_classname", _optional(_text)),
    ("theme", "theme", _optional(_enum("Theme", {"light": "Light", "dark": "Dark"}))),
    ("titleBarStyle", "title_bar_style",
     _enum("TitleBarStyle", {"visible": "Visible", "transparent": "Transparent", "overlay": "Overlay"})),
    ("trafficLightPosition", "traffic_light_position", _optional(_position)),
    ("hiddenTitle", "hidden_title", _bool),
    ("acceptFirstMouse", "accept_first_mouse", _bool),
    ("tabbingIdentifier", "tabbing_identifier", _optional(_text)),
    ("additionalBrowserArgs", "additional_browser_args", _optional(_text)),
    ("shadow", "shadow", _bool),
    ("windowEffects", "window_effects", _optional(_effects)),
    ("incognito", "incognito", _bool),
    ("parent", "parent", _optional(_text)),
    ("proxyUrl", "proxy_url", _optional(_text)),
    ("zoomHotkeysEnabled", "zoom_hotkeys_enabled", _bool),
    ("browserExtensionsEnabled", "browser_extensions_enabled", _bool),
    ("useHttpsScheme", "use_https_scheme", _bool),
    ("devtools", "devtools", _optional(_bool)),
    ("backgroundColor", "background_color", _optional(_color)),
    ("backgroundThrottling", "background_throttling",
     _optional(_enum("BackgroundThrottling", {"disabled": "Disabled", "suspend": "Suspend", "throttle": "Throttle"}))),
    ("javascriptDisabled", "javascript_disabled", _bool),
    ("allowLinkPreview", "allow_link_preview", _bool),
    ("disableInputAccessoryView", "disable_input_accessory_view", _bool),
    ("dataDirectory", "data_directory", _optional(_text)),
    ("dataStoreIdentifier", "data_store_identifier", _optional(_data_store)),
    ("scrollBarStyle", "scroll_bar_style", _enum("ScrollBarStyle", {"default": "Default", "fluentOverlay": "FluentOverlay"})),
]


def _required(obj, key, where):
    if key not in obj:
        raise GenError(f"{where}: missing key {key!r}")
    return obj[key]


def emit_window(window, index, origin):
    where = f"{origin} app.windows[{index}]"
    _expect_keys(window, [k for k, _, _ in WINDOW_FIELDS], where)
    lines = ["  {", "    platform::WindowConfig w;"]
    for key, field, conv in WINDOW_FIELDS:
        lines.append(f"    w.{field} = {conv(_required(window, key, where), f'{where}.{key}')};")
    lines += ["    config.app.windows.push_back(std::move(w));", "  }"]
    return "\n".join(lines)


def emit_context(config, origin, assets_factory, icon_symbol):
    _expect_keys(config, ["$schema", "productName", "mainBinaryName", "version", "identifier", "company",
                          "authors", "description", "packageName", "app", "build", "bundle", "plugins"], origin)
    product = _required(config, "productName", origin)
    version = _required(config, "version", origin)
    if not isinstance(product, str) or not isinstance(version, str):
        raise GenError(f"{origin}: productName and version must be texts (the package information needs both)")
    app = _required(config, "app", origin)
    _expect_keys(app, ["windows", "security", "trayIcon", "globalApi", "macosPrivateApi"], origin + " app")
    windows = _required(app, "windows", origin + " app")
    if not isinstance(windows, list):
        raise GenError(f"{origin} app.windows: expected a list")
    security = _required(app, "security", origin + " app")
    sw = origin + " app.security"
    _expect_keys(security, ["csp", "devCsp", "freezePrototype", "assetProtocol", "headers", "pattern",
                            "capabilities"], sw)
    if _required(security, "pattern", sw) != "plain":
        raise GenError(f"{sw}.pattern: only \"plain\" is supported")
    asset_protocol = _required(security, "assetProtocol", sw)
    _expect_keys(asset_protocol, ["enable", "scope"], sw + ".assetProtocol")
    headers = _required(security, "headers", sw)
    if not isinstance(headers, dict) or not all(isinstance(v, str) for v in headers.values()):
        raise GenError(f"{sw}.headers: expected an object of texts")
    build = _required(config, "build", origin)
    _expect_keys(build, ["frontendDist", "devUrl"], origin + " build")
    bundle = _required(config, "bundle", origin)
    bw = origin + " bundle"
    _expect_keys(bundle, ["active", "icons", "webviewInstallMode", "iosMinimumSystemVersion",
                          "macosMinimumSystemVersion"], bw)
    plugins = _required(config, "plugins", origin)
    if not isinstance(plugins, dict):
        raise GenError(f"{origin} plugins: expected an object")
    dev_url = build.get("devUrl")

    body = []
    add = body.append
    add("  platform::Config config;")
    add("  config.schema = %s;" % _optional(_text)(config.get("$schema"), origin + " $schema"))
    add("  config.product_name = %s;" % _text(product, origin + " productName"))
    add("  config.main_binary_name = %s;" % _optional(_text)(config.get("mainBinaryName"), origin + " mainBinaryName"))
    add("  config.version = %s;" % _text(version, origin + " version"))
    add("  config.identifier = %s;" % _text(_required(config, "identifier", origin), origin + " identifier"))
    for i, w in enumerate(windows):
        add(emit_window(w, i, origin))
    add("  config.app.security.csp = %s;" % _optional(_text)(_required(security, "csp", sw), sw + ".csp"))
    add("  config.app.security.dev_csp = %s;" % _optional(_text)(_required(security, "devCsp", sw), sw + ".devCsp"))
    add("  config.app.security.freeze_prototype = %s;" % _bool(_required(security, "freezePrototype", sw), sw))
    add("  config.app.security.asset_protocol_enabled = %s;" % _bool(_required(asset_protocol, "enable", sw), sw))
    for s in _string_list(_required(asset_protocol, "scope", sw), sw + ".assetProtocol.scope"):
        add("  config.app.security.asset_protocol_scope.push_back(%s);" % _text(s, sw))
    for k in sorted(headers, key=lambda k: k.encode()):
        add("  config.app.security.headers.emplace(%s, %s);" % (_text(k, sw), _text(headers[k], sw)))
    for c in _string_list(_required(security, "capabilities", sw), sw + ".capabilities"):
        add("  config.app.security.capabilities.push_back(%s);" % _text(c, sw))
    add("  config.app.tray_icon = %s;" % _bool(_required(app, "trayIcon", origin + " app"), origin + " app.trayIcon"))
    add("  config.app.global_api = %s;" % _bool(_required(app, "globalApi", origin + " app"), origin + " app.globalApi"))
    add("  config.app.macos_private_api = %s;" % _bool(_required(app, "macosPrivateApi", origin + " app"),
                                                       origin + " app.macosPrivateApi"))
    add("  config.build.frontend_dist = %s;" % _text(_required(build, "frontendDist", origin + " build"),
                                                    origin + " build.frontendDist"))
    add("  config.bundle.active = %s;" % _bool(_required(bundle, "active", bw), bw + ".active"))
    for icon in _string_list(_required(bundle, "icons", bw), bw + ".icons"):
        add("  config.bundle.icons.push_back(%s);" % _text(icon, bw + ".icons"))
    add("  config.bundle.webview_install_mode = %s;" % _text(_required(bundle, "webviewInstallMode", bw), bw))
    add("  config.bundle.ios_minimum_system_version = %s;" % _text(_required(bundle, "iosMinimumSystemVersion", bw), bw))
    add("  config.bundle.macos_minimum_system_version = %s;" % _text(_required(bundle, "macosMinimumSystemVersion", bw), bw))
    plugin_code = ""
    for name in sorted(plugins, key=lambda k: k.encode()):
        plugin_code += (
            "  {\n"
            + "    auto settings = platform::Json::parse(%s, nullptr, /*allow_exceptions=*/false);\n"
            % cstr(json_text(plugins[name]))
            + "    if (settings.is_discarded()) {\n"
            + "      return platform::make_error(\"the settings of the plugin \" %s \" are not JSON\");\n"
            % cstr(name)
            + "    }\n"
            + "    config.plugins.emplace(%s, std::move(settings));\n" % _text(name, origin + " plugins")
            + "  }\n")

    dev_url_code = ""
    if dev_url is not None:
        dev_url_code = (
            "  auto dev_url = parse_url(%s);\n" % cstr(_text_only(dev_url, origin + " build.devUrl"))
            + "  if (!dev_url.ok()) {\n"
            + "    return platform::make_error(std::string(\"the development server URL \\\"\") + %s +\n" % cstr(dev_url)
            + "                                \"\\\" does not parse: \" + dev_url.error().message);\n"
            + "  }\n")

    authors = _required(config, "authors", origin)
    description = _required(config, "description", origin)
    package_name = _required(config, "packageName", origin)

    ns, _, fn = assets_factory.rpartition("::")
    factory_decl = (f"namespace {ns} {{\nstd::unique_ptr<platform::Assets> {fn}();\n}}  // namespace {ns}\n" if ns
                    else f"std::unique_ptr<platform::Assets> {fn}();\n")
    ins, _, ifn = icon_symbol.rpartition("::")
    icon_decl = (f"namespace {ins} {{\nextern const std::uint8_t {ifn}[1024];\n}}  // namespace {ins}\n" if ins
                 else f"extern const std::uint8_t {ifn}[1024];\n")

    return (
        HEADER_NOTE.format(sources=_short(origin))
        + "#include <array>\n#include <cstdint>\n#include <memory>\n#include <optional>\n#include <string>\n"
        + "#include <utility>\n\n#include \"ostrel/app_context.hpp\"\n\n"
        + "// Provided by the embedded asset table and the icon data of the program.\n"
        + factory_decl + icon_decl + "\n"
        + "namespace ostrel {\n\nnamespace {\n"
        + f"constexpr std::string_view kAuthors = {cstr(_text_only(authors, origin + ' authors'))};\n"
        + f"constexpr std::string_view kDescription = {cstr(_text_only(description, origin + ' description'))};\n"
        + f"constexpr std::string_view kPackageName = {cstr(_text_only(package_name, origin + ' packageName'))};\n\n"
        + "// Every value that needs no parsing.\n"
        + "platform::Config config_values() {\n"
        + "\n".join(body) + "\n  return config;\n}\n\n}  // namespace\n\n"
        + "platform::Result<platform::Config> generated_config() {\n"
        + dev_url_code
        + "  platform::Config config = config_values();\n"
        + ("  config.build.dev_url = std::move(dev_url.value());\n" if dev_url is not None else "")
        + plugin_code
        + "  return config;\n}\n\n"
        + "platform::Result<platform::Context> generate_app_context() {\n"
        + "  auto config = generated_config();\n"
        + "  if (!config.ok()) return config.error();\n"
        + f"  std::unique_ptr<platform::Assets> assets = {assets_factory}();\n"
        + "  platform::PackageInfo package_info;\n"
        + f"  package_info.name = {_text(product, origin)};\n"
        + "  {\n"
        + f"    const std::string version_text = {_text(version, origin)};\n"
        + "    std::string error;\n"
        + "    auto version = platform::parse_semver(version_text, &error);\n"
        + "    if (!version) {\n"
        + "      return platform::make_error(\"the package version does not parse: \" + error);\n"
        + "    }\n"
        + "    package_info.version = std::move(*version);\n"
        + "  }\n"
        + "  package_info.authors = kAuthors;\n"
        + "  package_info.description = kDescription;\n"
        + "  package_info.package_name = kPackageName;\n"
        + "  auto catalogue = generated_catalogue();\n"
        + "  if (!catalogue.ok()) return catalogue.error();\n"
        + "  auto table = generated_resolved_table();\n"
        + "  if (!table.ok()) return table.error();\n"
        + "  platform::Context context;\n"
        + "  context.config = std::move(config.value());\n"
        + "  context.package_info = std::move(package_info);\n"
        + "  context.app_icon = std::nullopt;\n"
        + f"  context.default_window_icon = platform::Image{{{icon_symbol}, 16, 16}};\n"
        + "  context.access_rules = platform::AccessRules(std::move(catalogue.value()), std::move(table.value()));\n"
        + "  context.assets = std::move(assets);\n"
        + "  context.pattern = platform::IsolationPattern::Plain;\n"
        + "  return context;\n}\n\n}  // namespace ostrel\n")


def _text_only(value, where):
    if not isinstance(value, str):
        raise GenError(f"{where}: expected a text")
    return value


# --------------------------------------------------------------------------------------------
# Command line
# --------------------------------------------------------------------------------------------

def _read_json(path):
    try:
        with open(path, "rb") as f:
            return json.loads(f.read().decode("utf-8"), object_pairs_hook=_no_duplicates(path))
    except OSError as e:
        raise GenError(f"{path}: cannot read: {e.strerror}") from None
    except (UnicodeDecodeError, json.JSONDecodeError) as e:
        raise GenError(f"{path}: not valid JSON: {e}") from None


def _no_duplicates(path):
    def hook(pairs):
        out = OrderedDict()
        for k, v in pairs:
            if k in out:
                raise GenError(f"{path}: key {k!r} appears twice in one object")
            out[k] = v
        return out
    return hook


def _write(path, text):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="job", required=True)
    acl = sub.add_parser("acl", help="catalogue and resolved table")
    acl.add_argument("--manifest", action="append", required=True, help="a manifest file (repeatable)")
    acl.add_argument("--capability", action="append", required=True, help="a grant list (repeatable)")
    acl.add_argument("--out", required=True)
    ctx = sub.add_parser("context", help="configuration record and generate_app_context")
    ctx.add_argument("--config", required=True)
    ctx.add_argument("--assets-factory", default="make_embedded_assets",
                     help="qualified name of the function that makes the embedded asset table")
    ctx.add_argument("--icon-symbol", default="kDefaultWindowIconRgba",
                     help="qualified name of the 16 x 16 RGBA default window icon (1,024 bytes)")
    ctx.add_argument("--out", required=True)
    args = parser.parse_args(argv)

    try:
        if args.job == "acl":
            catalogue = load_catalogue(args.manifest)
            caps = [load_capability(_read_json(p), p) for p in args.capability]
            resolved = resolve(catalogue, caps)
            _write(args.out, emit_acl(catalogue, resolved, ", ".join(_short(p) for p in args.capability)))
        else:
            _write(args.out, emit_context(_read_json(args.config), args.config, args.assets_factory,
                                          args.icon_symbol))
    except GenError as e:
        print(f"gen_context: error: {e}", file=sys.stderr)
        return 1
    return 0


def _short(path):
    parts = path.replace("\\", "/").split("/")
    return "/".join(parts[-3:])


if __name__ == "__main__":
    sys.exit(main())
