"""The export settings dialog and its colour picker in the real program: ratios stored when the
dialog closes (seen in the exported files), the frame colour typed or picked with the real mouse,
and the switches."""
import subprocess
import time

import pytest
from PIL import Image

import pictures
from conftest import RunningApp
from message_boxes import take_message
from page import Mouse, export_to_folder, import_files, open_settings, pick_folder, type_into

DIALOG = "export-settings-modal"
PICKER = "custom-color-picker"


# --- page and mouse actions -------------------------------------------------------------------

def is_hidden(session, element_id):
    return session.execute("return document.getElementById(arguments[0]).hidden;", element_id)


def colour_controls(session):
    return session.execute("""
        const hex = document.getElementById('frame-color-hex');
        const swatch = document.getElementById('frame-color-swatch');
        return { hex: hex.value, disabled: hex.disabled, hexOpacity: hex.style.opacity,
                 swatch: getComputedStyle(swatch).backgroundColor, swatchOpacity: swatch.style.opacity,
                 pointer: swatch.style.pointerEvents,
                 master: document.getElementById('check-master').checked,
                 blur: document.getElementById('check-blur').checked };""")


# --- the dialog --------------------------------------------------------------------------------



# Where the pointer clicks while the dialog is open, and whether that closes it.
CLICKS = [
    ("#closeExportSettingsBtn", 0.5, 0.5, True),   # Save & Close
    ("#export-settings-modal", 0.03, 0.5, True),   # the backdrop left of the panel
    (".export-modal-content", 0.5, 0.985, False),  # the panel's own empty space
    (".export-header", 0.5, 0.5, False),
]


@pytest.mark.parametrize("selector,fx,fy,closes", CLICKS, ids=[c[0] for c in CLICKS])
def test_dialog_opens_from_the_settings_button_and_closes_only_outside_its_panel(app, selector, fx, fy, closes):
    assert is_hidden(app.session, DIALOG)
    open_settings(app.session)
    texts = app.session.execute(f"return document.getElementById('{DIALOG}').innerText;")
    for label in ("Export Settings", "Vertical Ratio", "Horizontal Ratio", "Frame Color", "Select Main Color",
                  "Use blurred image", "Save & Close"):
        assert label in texts
    mouse = Mouse(app)
    mouse.click(mouse.point(selector, fx, fy))
    assert is_hidden(app.session, DIALOG) == closes


def export_sizes(app, folder):
    """Exports every picture into `folder`; returns the framed sizes by output name."""
    export_to_folder(app.desktop, app.session, folder)
    assert take_message(app.desktop, app.window_id) == "Exported 2/2 images."
    return {p.name: Image.open(p).size for p in folder.iterdir()}


def two_pictures(session, src):
    """A portrait (300 x 400) and a landscape (400 x 300) picture, none selected: export takes both."""
    paths = [pictures.photo(src / "tall.png", 300, 400, seed=1), pictures.photo(src / "wide.png", 400, 300, seed=2)]
    import_files(session, paths, expect_cards=2)
    session.click(session.find("#gallery .gallery-card:nth-child(1)"))


# Typed ratio fields (vertical w, h, horizontal w, h), then the framed sizes of tall and wide.
RATIOS = [
    (("2", "3", "5", "4"), (300, 450), (400, 320)),
    (("3", "2", "16", "9"), (600, 400), (533, 300)),    # no check that the vertical ratio is narrow
    (("1.5", "2", "4", "3"), (300, 400), (400, 300)),   # decimals taken as they are; both fit exactly
    (("", "5", "5", "0"), (320, 400), (400, 320)),      # unusable fields: the default ratios
    (("-1", "5", "1.5", "1"), (320, 400), (450, 300)),
]


@pytest.mark.parametrize("fields,tall,wide", RATIOS, ids=["2:3", "3:2", "decimals", "empty-zero", "negative"])
def test_typed_ratios_frame_the_next_export(app, src, out, fields, tall, wide):
    two_pictures(app.session, src)
    open_settings(app.session)
    ids = ["input-vertical-w", "input-vertical-h", "input-horizontal-w", "input-horizontal-h"]
    for element_id, text in zip(ids, fields):
        type_into(app.session, element_id, text)
    app.session.click(app.session.find("#closeExportSettingsBtn"))
    assert export_sizes(app, out) == {"tall-ostrel.png": tall, "wide-ostrel.png": wide}
    # The fields keep what was typed, also where it fell back to the default.
    open_settings(app.session)
    assert [app.session.execute("return document.getElementById(arguments[0]).value;", i) for i in ids] == list(fields)


def test_a_typed_ratio_is_stored_only_when_the_dialog_closes(app, src, out):
    two_pictures(app.session, src)
    open_settings(app.session)
    type_into(app.session, "input-vertical-w", "2")
    type_into(app.session, "input-vertical-h", "3")
    # The dialog covers the Export button; the page's own click on it runs the same export.
    first = out / "while-open"
    first.mkdir()
    app.session.execute("document.getElementById('batchBtn').click();")
    pick_folder(app.desktop, first)
    assert take_message(app.desktop, app.window_id) == "Exported 2/2 images."
    assert Image.open(first / "tall-ostrel.png").size == (320, 400)  # still 4:5
    app.session.click(app.session.find("#closeExportSettingsBtn"))
    second = out / "after-close"
    second.mkdir()
    assert export_sizes(app, second)["tall-ostrel.png"] == (300, 450)


# --- colour controls ---------------------------------------------------------------------------

def paste_into(app, element_id, text):
    """Puts `text` on the clipboard and pastes it into the field with the real keyboard: the
    whole text arrives in one input."""
    app.session.execute("const f = document.getElementById(arguments[0]); f.value = ''; f.focus();", element_id)
    app.desktop.run("xclip", "-selection", "clipboard", input=text, capture_output=False,
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    app.desktop.xdotool("windowactivate", "--sync", app.window_id)
    app.desktop.xdotool("key", "--clearmodifiers", "ctrl+v")
    app.session.wait_for(f"document.getElementById('{element_id}').value === {text!r}")


# How the text reaches the hex field, the text, and the colour stored (None: nothing is stored,
# the stored colour stays #000000).
HEX_ENTRIES = [
    ("keys", "#abcdef", "#abcdef"),
    ("keys", "#ABCDEF", "#ABCDEF"),       # stored in the case typed
    ("keys", "#abc", None),
    ("keys", "112233", None),
    ("keys", "#11223344", "#112233"),     # the keys pass through a complete six-digit colour
    ("paste", "#11223344", None),         # all at once: eight digits store nothing
    ("paste", "#0000FF", "#0000FF"),
]


@pytest.mark.parametrize("how,entered,stored", HEX_ENTRIES, ids=[f"{h}-{t}" for h, t, _ in HEX_ENTRIES])
def test_a_typed_colour_is_stored_only_when_complete(app, how, entered, stored):
    open_settings(app.session)
    if how == "keys":
        type_into(app.session, "frame-color-hex", entered)
    else:
        paste_into(app, "frame-color-hex", entered)
    controls = colour_controls(app.session)
    assert controls["hex"] == entered  # the field keeps the text as entered until the next redraw
    assert rgba_of_css(controls["swatch"]) == rgba_of_hex((stored or "#000000").lower())
    assert app.session.execute("return getComputedStyle(document.getElementById('frame-color-hex')).textTransform;") \
        == "uppercase"
    if stored == "#abcdef":
        # The picker was set to the colour: hue 210, saturation 68/239, value 239/255.
        cursors = app.session.execute("""
            const left = (c) => parseFloat(document.querySelector(c).style.left);
            return [left('.cp-hue-cursor'), left('.cp-cursor'), parseFloat(document.querySelector('.cp-cursor').style.top)];""")
        assert cursors == pytest.approx([210 / 360 * 100, 68 / 239 * 100, (1 - 239 / 255) * 100], abs=1e-6)
    # Any store change rewrites the field with the stored colour.
    app.session.click(app.session.find("#check-blur"))
    assert colour_controls(app.session)["hex"] == (stored or "#000000")


DIMMED = {"disabled": True, "hexOpacity": "0.5", "swatchOpacity": "0.5", "pointer": "none"}
LIVELY = {"disabled": False, "hexOpacity": "1", "swatchOpacity": "1", "pointer": "auto"}


@pytest.mark.parametrize("switch,dims", [("check-master", True), ("check-blur", False)], ids=["main-colour", "blur"])
def test_only_the_main_colour_switch_dims_the_colour_controls(app, switch, dims):
    open_settings(app.session)
    mouse = Mouse(app)
    mouse.click(mouse.point(f"#{switch}"))
    controls = colour_controls(app.session)
    assert controls["master" if switch == "check-master" else "blur"] is True
    assert {k: controls[k] for k in DIMMED} == (DIMMED if dims else LIVELY)
    # A dimmed swatch lets the click through to the panel: the picker stays closed.
    mouse.click(mouse.point("#frame-color-swatch"))
    assert is_hidden(app.session, PICKER) == dims
    if not dims:
        mouse.click(mouse.point("#frame-color-swatch"))  # a second click on the swatch closes it
        assert is_hidden(app.session, PICKER)
    mouse.click(mouse.point(f"#{switch}"))
    controls = colour_controls(app.session)
    assert (controls["master"], controls["blur"]) == (False, False)
    assert {k: controls[k] for k in LIVELY} == LIVELY
    assert not is_hidden(app.session, DIALOG)


# --- the picker under the real mouse ----------------------------------------------------------

@pytest.fixture(scope="module")
def picker_app(desktop):
    app = RunningApp(desktop)
    try:
        open_settings(app.session)
        yield app, Mouse(app)
    finally:
        app.close()


def open_picker(app, mouse):
    if is_hidden(app.session, PICKER):
        mouse.click(mouse.point("#frame-color-swatch"))
    assert not is_hidden(app.session, PICKER)


def rgba_of_hex(text):
    digits = text[1:]
    channels = [int(digits[i:i + 2], 16) for i in range(0, len(digits), 2)]
    return channels + [255] * (4 - len(channels))


def rgba_of_css(text):
    numbers = [float(n) for n in text[text.index("(") + 1:-1].split(",")]
    return [round(n) for n in numbers[:3]] + [round(numbers[3] * 255) if len(numbers) == 4 else 255]


SQUARE, HUE, ALPHA = ".cp-saturation", ".cp-hue", ".cp-alpha"

# Gestures from the colour #000000 (hue 0, saturation 0, value 0, alpha 1). Each is a list of
# (area, pressed point, points moved to before the release), points as fractions of the area, which
# may lie outside it. Points past an edge give exact colours. Points inside depend on where the
# picker was placed, which can be a fraction of a pixel off (the swatch scales under the pointer),
# hence a tolerance per channel there. A release outside the picker ends in a click on the two
# elements' common ancestor; that click ends the drag and leaves the picker open.
TOP_RIGHT = (SQUARE, (0.5, 0.5), [(0.9, 0.1), (1.4, -0.6)])
GESTURES = [
    # name, gestures, reported colour, tolerance
    ("square-press", [(SQUARE, (0.5, 0.5), [])], "#804040", 3),
    ("square-past-top-right", [TOP_RIGHT], "#ff0000", 0),
    ("square-past-top-left", [(SQUARE, (0.5, 0.5), [(0.2, 0.2), (-0.5, -0.5)])], "#ffffff", 0),
    ("square-past-left", [(SQUARE, (0.5, 0.5), [(0.2, 0.5), (-0.5, 0.5)])], "#808080", 3),
    ("square-past-bottom", [(SQUARE, (0.5, 0.5), [(0.7, 1.6)])], "#000000", 0),
    ("hue-third", [TOP_RIGHT, (HUE, (1 / 3, 0.5), [])], "#00ff00", 10),
    ("hue-past-right", [TOP_RIGHT, (HUE, (0.5, 0.5), [(2.0, 0.5)])], "#ff0000", 0),
    ("alpha-half", [TOP_RIGHT, (ALPHA, (0.5, 0.5), [])], "#ff000080", 2),
    ("alpha-past-left", [TOP_RIGHT, (ALPHA, (0.5, 0.5), [(-1.0, 3.0)])], "#ff000000", 0),
    ("alpha-past-right", [TOP_RIGHT, (ALPHA, (0.5, 0.5), [(0.2, 0.5), (1.5, 0.5)])], "#ff0000", 0),
]


def colour_field_fit(session):
    """Whether the hex field shows its whole text, and the swatch's layout size."""
    return session.execute("""
        const hex = document.getElementById('frame-color-hex');
        const swatch = document.getElementById('frame-color-swatch');
        return { fits: hex.scrollWidth <= hex.clientWidth, swatch: [swatch.offsetWidth, swatch.offsetHeight] };""")


@pytest.mark.parametrize("gestures,expected,tolerance", [g[1:] for g in GESTURES], ids=[g[0] for g in GESTURES])
def test_picker_drags_set_the_frame_colour(picker_app, gestures, expected, tolerance):
    app, mouse = picker_app
    type_into(app.session, "frame-color-hex", "#000000")  # also sets the picker to black
    for area, pressed, moves in gestures:
        open_picker(app, mouse)
        mouse.press(mouse.point(area, *pressed))
        for fx, fy in moves:
            mouse.move(mouse.point(area, fx, fy))
        mouse.release()
    controls = colour_controls(app.session)
    reported = controls["hex"]
    assert len(reported) == len(expected) and reported == reported.lower(), reported
    assert rgba_of_hex(reported) == pytest.approx(rgba_of_hex(expected), abs=tolerance), reported
    # The swatch shows the reported colour, alpha included.
    assert rgba_of_css(controls["swatch"]) == pytest.approx(rgba_of_hex(reported), abs=1), controls["swatch"]
    assert not is_hidden(app.session, PICKER)  # also after a release outside it
    assert not is_hidden(app.session, DIALOG)
    # Every digit of the colour is visible, eight-digit colours included; the swatch keeps its size.
    assert colour_field_fit(app.session) == {"fits": True, "swatch": [32, 32]}


def test_picker_opens_below_the_swatch_and_closes_on_a_click_outside(picker_app):
    app, mouse = picker_app
    if not is_hidden(app.session, PICKER):
        mouse.click(mouse.point("#frame-color-swatch"))
    assert is_hidden(app.session, PICKER)
    # The swatch scales under the pointer: take its box as the page saw it at the click.
    app.session.execute("""
        document.addEventListener('click', (event) => {
          if (event.target.id === 'frame-color-swatch') {
            const r = event.target.getBoundingClientRect();
            window.__e2eSwatch = { bottom: r.bottom, left: r.left };
          }
        }, true);""")
    mouse.click(mouse.point("#frame-color-swatch"))
    placed = app.session.execute(f"""
        const p = document.getElementById('{PICKER}');
        return {{ hidden: p.hidden, top: parseFloat(p.style.top), left: parseFloat(p.style.left),
                  drawnTop: p.getBoundingClientRect().top, swatch: window.__e2eSwatch }};""")
    assert not placed["hidden"]
    assert placed["top"] == pytest.approx(placed["swatch"]["bottom"] + 8)
    assert placed["left"] == pytest.approx(placed["swatch"]["left"])
    assert placed["drawnTop"] == pytest.approx(placed["top"], abs=0.05)  # layout works in 1/64 px
    mouse.click(mouse.point(".export-header"))  # inside the dialog, outside the picker
    assert is_hidden(app.session, PICKER)
    assert not is_hidden(app.session, DIALOG)


# --- what the screen shows ----------------------------------------------------------------------

def settled_on_screen(app):
    """Waits until nothing on the page moves and the last frame has had time to reach the screen."""
    app.session.wait_for("document.getAnimations().every((a) => a.playState !== 'running')")
    app.session.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));")
    time.sleep(0.3)


def sharpness(app, selector):
    """The largest step in brightness between neighbouring pixels within the element's box, read from
    the screen: what the user sees, whatever the web view composites or not."""
    left, top, width, height = app.session.execute("""
        const r = document.querySelector(arguments[0]).getBoundingClientRect();
        return [r.left, r.top, r.width, r.height].map(Math.round);""", selector)
    geometry = app.geometry()
    shot = app.desktop.tmp / "sharpness.png"
    app.desktop.run("import", "-window", "root", "-crop", f"{width}x{height}+{geometry['X'] + left}+{geometry['Y'] + top}",
                    "+repage", str(shot), check=True)
    image = Image.open(shot).convert("L")
    pixels = image.load()
    w, h = image.size
    return max(abs(pixels[x + 1, y] - pixels[x, y]) for y in range(h) for x in range(w - 1))


# Each way the program paints: without compositing (its choice without a GPU) and composited.
PAINTINGS = [("uncomposited", "1"), ("composited", "0")]


@pytest.mark.parametrize("painting", [p[1] for p in PAINTINGS], ids=[p[0] for p in PAINTINGS])
def test_the_page_behind_the_dialog_is_blurred_and_the_dialog_and_picker_are_sharp(app_with_env, painting):
    app = app_with_env(WEBKIT_DISABLE_COMPOSITING_MODE=painting)
    settled_on_screen(app)
    title = sharpness(app, ".topbar .title")
    open_settings(app.session)
    settled_on_screen(app)
    # The dialog's dimming alone keeps 40 % of every step; the blur leaves far less.
    assert sharpness(app, ".topbar .title") < 0.2 * title
    assert sharpness(app, ".export-header") > 0.5 * title
    mouse = Mouse(app)
    open_picker(app, mouse)
    settled_on_screen(app)
    assert sharpness(app, f"#{PICKER}") > 0.5 * title
    assert sharpness(app, ".export-header") > 0.5 * title
