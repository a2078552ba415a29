"""Dragging files from another program onto the program's window with the real pointer."""
import pathlib
import subprocess
import time

SOURCE = pathlib.Path(__file__).with_name("drag_source.py")


class DragSource:
    """Another program's window offering `paths`, placed right of the program's window."""

    def __init__(self, app, paths):
        self.app = app
        geometry = app.geometry()
        self.x, self.y = geometry["X"] + geometry["WIDTH"] + 60, geometry["Y"] + 60
        self.proc = subprocess.Popen(["/usr/bin/python3", str(SOURCE), str(self.x), str(self.y), *map(str, paths)],
                                     env=app.desktop.env, stdout=subprocess.PIPE, text=True)
        assert self.proc.stdout.readline().strip() == "ready"
        app.desktop.xdotool("search", "--sync", "--onlyvisible", "--name", "^Drag source$")
        time.sleep(0.3)

    def drag_to(self, point, check_over=None, released=None):
        """Presses on the source, drags to `point` in steps, and releases there. `check_over` runs
        while the files hover over the target, before the release; `released` just after it."""
        xdotool = self.app.desktop.xdotool
        sx, sy = self.x + 80, self.y + 80
        xdotool("mousemove", str(sx), str(sy))
        xdotool("mousedown", "1")
        steps = 12
        for i in range(1, steps + 1):
            xdotool("mousemove", str(sx + (point[0] - sx) * i // steps), str(sy + (point[1] - sy) * i // steps))
            time.sleep(0.05)
        # A few moves on the spot: the target answers each.
        for dx in (3, -3, 0):
            xdotool("mousemove", str(point[0] + dx), str(point[1]))
            time.sleep(0.1)
        if check_over:
            check_over()
        xdotool("mouseup", "1")
        if released:
            released()
        assert self.proc.stdout.readline().strip() == "drag-end"

    def close(self):
        self.proc.terminate()
        self.proc.wait(5)


def screen_point(app, selector):
    """The middle of the element on the screen (the frameless window's client area starts at its origin)."""
    left, top, width, height = app.session.execute("""
        const r = document.querySelector(arguments[0]).getBoundingClientRect();
        return [r.left, r.top, r.width, r.height];""", selector)
    geometry = app.geometry()
    return round(geometry["X"] + left + width / 2), round(geometry["Y"] + top + height / 2)
