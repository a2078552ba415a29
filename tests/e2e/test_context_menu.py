"""Right clicks in the real program with the real pointer: the page offers no browser menu (Reload
would drop every picture), while an editable field keeps its editing items. Menus are read from
outside, through the accessibility bus, as a screen reader would see them."""
import pytest

import pictures
from conftest import RunningApp
from message_boxes import showing_menu_items
from page import Mouse, import_files, open_settings

BROWSER_ITEMS = {"Reload", "Back", "Forward", "Stop", "Open Image in New Window", "Save Image As…",
                 "Copy Image", "Copy Image Address", "Open Link", "Inspect Element"}


def right_click(app, mouse, selector, fx=0.5, fy=0.5):
    """Right-clicks the element and waits until the page has seen the context-menu request."""
    seen = app.session.execute("return window.__e2eMenus || 0;")
    app.session.execute("""
        if (window.__e2eMenus === undefined) {
          window.__e2eMenus = 0;
          document.addEventListener('contextmenu', () => { window.__e2eMenus += 1; }, true);
        }""")
    mouse.move(mouse.point(selector, fx, fy))
    app.desktop.xdotool("click", "3")
    app.session.wait_for(f"window.__e2eMenus > {seen}")


def close_menu(app):
    app.desktop.xdotool("key", "--clearmodifiers", "Escape")


@pytest.fixture(scope="module")
def gallery_app(desktop):
    src = desktop.tmp / "menu-src"
    src.mkdir()
    app = RunningApp(desktop)
    try:
        import_files(app.session, [pictures.photo(src / f"m{i}.png", 40, 30, seed=i) for i in range(2)],
                     expect_cards=2)
        yield app, Mouse(app)
    finally:
        app.close()


# Where the right click lands: a card's thumbnail, a card's name, the page's bare background.
NO_MENU = [
    ("#gallery .gallery-card:nth-child(1) img", 0.5, 0.5),
    ("#gallery .gallery-card:nth-child(2) .gallery-card-name", 0.5, 0.5),
    (".actions", 0.3, 0.5),
]


@pytest.mark.parametrize("selector,fx,fy", NO_MENU, ids=["thumbnail", "card-name", "background"])
def test_no_menu_outside_editable_fields(gallery_app, selector, fx, fy):
    app, mouse = gallery_app
    right_click(app, mouse, selector, fx, fy)
    try:
        items = showing_menu_items(app.desktop, timeout=1.5)
    finally:
        close_menu(app)
    assert items == []
    # Nothing was reloaded: the pictures and the selection are still there.
    assert app.session.execute("return document.querySelectorAll('#gallery .gallery-card.selected').length;") == 1


def test_the_hex_field_keeps_its_editing_items(gallery_app):
    app, mouse = gallery_app
    open_settings(app.session)
    try:
        right_click(app, mouse, "#frame-color-hex")
        items = showing_menu_items(app.desktop, timeout=10)
        close_menu(app)
    finally:
        app.session.click(app.session.find("#closeExportSettingsBtn"))
    assert "Paste" in items, items
    assert not BROWSER_ITEMS & set(items), items
