"""The project icon library and the icon names that widgets use."""

from dsl import (arr, du, effect, label, lit, max_len, min_len, number, opt, regex, root, strict,
                 text, union)

ICON_ID = root("projectIconIdSchema",
               text(max_len(112), regex("^lucide:[a-z0-9]+(?:-[a-z0-9]+)*$")))
# A widget icon: a built-in icon name or a project icon.
WIDGET_ICON = root("pageWidgetIconSchema", union(
    ICON_ID, text(min_len(1), max_len(112), regex("^[a-z0-9]+(?:-[a-z0-9]+)*$"))))

# A coordinate: its text form first, so that a text out of bounds reports the bounds.
COORDINATE = union(
    effect("project-icon-coordinate",
           text(max_len(32), regex(r"^-?(?:\d+(?:\.\d*)?|\.\d+)$"))),
    number(minimum=-1024, maximum=1024),
)
POINTS = text(min_len(1), max_len(4096), regex(r"^[\d\s.,+-]+$"))


def _node(tag, attrs):
    return strict([("tag", lit(tag)), ("attrs", strict(attrs))])


NODE = root("projectIconNodeSchema", du(
    "tag",
    _node("path", [("d", text(min_len(1), max_len(16384),
                              regex(r"^[MmZzLlHhVvCcSsQqTtAa\d\s.,+eE-]+$")))]),
    _node("circle", [("cx", COORDINATE), ("cy", COORDINATE), ("r", COORDINATE),
                     ("fill", opt(lit("currentColor")))]),
    _node("ellipse", [("cx", COORDINATE), ("cy", COORDINATE), ("rx", COORDINATE),
                      ("ry", COORDINATE)]),
    _node("line", [("x1", COORDINATE), ("y1", COORDINATE), ("x2", COORDINATE),
                   ("y2", COORDINATE)]),
    _node("polyline", [("points", POINTS)]),
    _node("polygon", [("points", POINTS)]),
    _node("rect", [("width", COORDINATE), ("height", COORDINATE), ("x", opt(COORDINATE)),
                   ("y", opt(COORDINATE)), ("rx", opt(COORDINATE)), ("ry", opt(COORDINATE))]),
))
ICON = root("projectIconSchema", strict([
    ("id", ICON_ID),
    ("label", label(1, 128)),
    ("viewBox", lit("0 0 24 24")),
    ("nodes", arr(NODE, 1, 128)),
    ("sourceVersion", opt(text(max_len(64), regex(r"^[a-zA-Z0-9.+-]+$")))),
]))
LIBRARY = root("projectIconLibrarySchema",
               effect("project-icon-library", arr(ICON, max_items=2048)))
