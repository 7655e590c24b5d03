"""Value lists: columns, rows with their match and cells."""

from builder import RESOURCE_KINDS
from common import FINITE, ID, LABEL
from dsl import (arr, boolean, default, du, effect, enum, lit, max_len, min_len, null, nullable,
                 number, obj, opt, regex, root, strict, text, union)

COLUMN = root("machineValueListColumnSchema", obj([
    ("id", ID),
    ("label", text(min_len(1), max_len(160))),
    ("type", enum("text", "image", "number", "string", "boolean", "color", "icon",
                  *RESOURCE_KINDS)),
]))
MATCH = du(
    "type",
    obj([("type", lit("value")),
         ("value", opt(union(FINITE, boolean(), text(max_len(1024)))))]),
    obj([("type", lit("range")), ("minimum", opt(FINITE)), ("maximum", opt(FINITE))]),
    obj([("type", lit("bit")), ("index", opt(number(integer=True, minimum=0, maximum=52))),
         ("value", default(boolean(), True))]),
)
CELL = union(text(max_len(10000)), FINITE, boolean(), null(), strict([
    ("kind", enum(*RESOURCE_KINDS)),
    ("id", text(min_len(1), max_len(1024))),
]))
HEX_COLOR = text(regex("^#[0-9A-Fa-f]{6}$"))
ROW = root("machineValueListRowSchema", effect("value-list-row", obj([
    ("id", text()),
    ("match", MATCH),
    ("cells", opt(obj([], catchall=CELL))),
    ("text", opt(text(max_len(10000)))),
    ("value", opt(union(FINITE, boolean(), text(max_len(10000))))),
    ("textColor", opt(HEX_COLOR)),
    ("backgroundColor", opt(text(regex("^(?:transparent|#[0-9A-Fa-f]{6})$")))),
    ("image", opt(text(max_len(2048)))),
    ("icon", opt(text(max_len(128)))),
])))
LIST = root("machineValueListSchema", effect("value-list-columns", obj([
    ("id", ID),
    ("label", LABEL),
    ("columns", opt(nullable(arr(COLUMN, max_items=128)))),
    ("rows", default(arr(ROW, max_items=4096), [])),
])))
