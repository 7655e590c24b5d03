"""The page builder: value sources of widgets, lengths, box, style, layout, events, responsive
rules, component definitions with their inputs, instance overrides and the builder document."""

from common import (EXPRESSION_SOURCE, FINITE, INDEXED_PARAMETER, INDEXED_PATH, OPERAND_NAME,
                    VARIABLE_ID)
from dsl import (arr, boolean, default, du, effect, enum, label, lazy, lit, max_len, min_len, null,
                 number, obj, opt, partial, rec, ref, regex, root, strict, text, union, unknown)

RESOURCE_KINDS = ("variable", "axis", "recipe", "logger", "linearization", "value-list", "media",
                  "page")
RESOURCE_ID = text(min_len(1), max_len(1024))
BUILDER_TEXT = text(max_len(10000))

PROPERTY_SOURCE = root("builderPropertySchema", obj([
    ("mode", lit("property")),
    ("kind", text()),
    ("id", text()),
    ("property", text()),
]))
LOCAL_SOURCE = root("builderLocalSourceSchema", obj([
    ("mode", lit("local")),
    ("slotId", text()),
    ("type", enum("number", "boolean", "string")),
    ("initialValue", unknown()),
]))
LIST_SOURCE = root("builderListSourceSchema", partial([
    ("mode", lit("list")),
    ("listId", text()),
    ("field", opt(text())),
    ("property", opt(text())),
    ("selector", opt(partial([("parameterId", opt(text()))],
                             "row selector of a list source: only its variable is named"))),
    ("expression", opt(text())),
    ("lookup", opt(unknown())),
    ("indexedReferences", opt(unknown())),
    ("properties", opt(unknown())),
], "list source: only the list, column, property and selectors are named"))
_OPERANDS = dict(EXPRESSION_SOURCE.plan["fields"])
EXPRESSION = root("builderExpressionSourceSchema", obj([
    ("mode", lit("expression")),
    ("expression", text()),
    ("localReferences", opt(rec(OPERAND_NAME, LOCAL_SOURCE))),
    ("properties", opt(effect("builder-property-count", rec(OPERAND_NAME, PROPERTY_SOURCE)))),
    ("indexedReferences", _OPERANDS["indexedReferences"]),
    ("listReferences", _OPERANDS["listReferences"]),
]))
SOURCE = root("builderSourceSchema", du(
    "mode",
    obj([("mode", lit("constant")), ("value", unknown())]),
    obj([("mode", lit("parameter")), ("parameterId", VARIABLE_ID)]),
    PROPERTY_SOURCE,
    EXPRESSION,
    LIST_SOURCE,
    obj([("mode", lit("input")), ("name", text(min_len(1), max_len(160))),
         ("member", opt(text(max_len(1024))))]),
    LOCAL_SOURCE,
    INDEXED_PARAMETER,
    INDEXED_PATH,
))

NUMBER = root("builderNumberSchema", union(FINITE, SOURCE))
STRING = root("builderStringSchema", union(BUILDER_TEXT, SOURCE))
BOOLEAN = root("builderBooleanSchema", union(boolean(), SOURCE))

_UNITS = ("px", "percent", "em", "rem", "vw", "vh")
MEASURED = root("builderMeasuredLengthSchema", partial([
    ("unit", enum("px", "percent", "fr", "em", "rem", "vw", "vh")),
    ("value", NUMBER),
    ("offset", opt(unknown())),
    ("reference", opt(unknown())),
], "measured length: the form of its offset and reference is not described"))
DIMENSION = union(lit("auto"), MEASURED)
LENGTH = root("builderLengthSchema", union(FINITE, SOURCE, partial([
    ("unit", enum(*_UNITS)),
    ("value", NUMBER),
    ("offset", opt(unknown())),
], "style length: the form of its offset is not described")))
TRACK = root("builderTrackSchema", DIMENSION)
SPACE = root("builderSpaceSchema", obj([(side, opt(LENGTH))
                                        for side in ("top", "right", "bottom", "left")]))

BOX = root("builderBoxSchema", effect("builder-box", partial(
    [(name, opt(DIMENSION)) for name in ("width", "height", "minWidth", "maxWidth", "minHeight",
                                         "maxHeight", "basis")] +
    [(name, opt(NUMBER)) for name in ("grow", "shrink", "aspectRatio", "scale")],
    "box of a widget: margins, placement, offsets, order and rotation are not described")))
COLOR = union(BUILDER_TEXT, SOURCE)
STYLE = root("builderStyleSchema", effect("builder-style", partial([
    ("borderWidth", opt(LENGTH)),
    ("borderRadius", opt(LENGTH)),
    ("fontSize", opt(LENGTH)),
    ("borderRadii", opt(obj([(corner, opt(LENGTH)) for corner in (
        "topLeft", "topRight", "bottomRight", "bottomLeft")]))),
    ("padding", opt(SPACE)),
    ("textColor", opt(COLOR)),
    ("backgroundColor", opt(COLOR)),
    ("borderColor", opt(COLOR)),
], "style of a widget: only the checked lengths, radii, padding and colours are named")))
LAYOUT = root("builderLayoutSchema", obj([
    (name, opt(unknown())) for name in ("type", "direction", "wrap", "align", "justify", "gap",
                                        "captionGap", "rowGap", "columnGap", "columns", "rows")
]))

ACTION = root("builderActionSchema", du(
    "type",
    obj([("type", lit("set-variable")), ("target", SOURCE), ("value", unknown())]),
    obj([("type", lit("navigate")), ("page", text())]),
    obj([("type", lit("login"))]),
    obj([("type", lit("logout"))]),
))
EVENTS = root("builderEventsSchema", obj([
    (name, opt(arr(ACTION, max_items=16))) for name in ("press", "release", "click")
]))

QUERY = root("builderQuerySchema", effect("builder-query-range", obj([
    ("id", text(min_len(1), max_len(160))),
    ("label", label()),
    ("reference", enum("parent", "viewport")),
    ("minWidth", opt(number(minimum=0, maximum=20000))),
    ("maxWidth", opt(number(gt=0, maximum=20000))),
])))
RESPONSIVE = root("builderResponsiveSchema", partial([
    ("box", opt(BOX)),
    ("style", opt(STYLE)),
    ("layout", opt(LAYOUT)),
], "responsive rule of a widget: only its box, style and layout are named"))

REFERENCE = root("builderReferenceSchema", obj([
    ("kind", enum(*RESOURCE_KINDS)),
    ("id", RESOURCE_ID),
]))
INPUT_VALUE = root("builderInputValueSchema", union(FINITE, BUILDER_TEXT, boolean(), SOURCE,
                                                   REFERENCE))
INPUT = root("builderInputSchema", obj([
    ("storage", opt(lit("local"))),
    ("id", opt(text(regex("^[A-Za-z][A-Za-z0-9._-]{0,159}$")))),
    ("name", text(regex("^[A-Za-z][A-Za-z0-9_]{0,159}$"))),
    ("label", text(max_len(160))),
    ("type", enum("number", "string", "boolean", "color", "icon", "variable", "axis", "recipe",
                  "logger", "linearization", "value-list", "media", "page")),
    ("typeId", opt(text(min_len(1), max_len(1024)))),
    ("isArray", opt(boolean())),
    ("required", opt(boolean())),
    ("default", opt(INPUT_VALUE)),
]))

OVERRIDE_VALUE = root("builderOverrideValueSchema", union(
    BUILDER_TEXT, FINITE, boolean(), null(),
    arr(ref("builderOverrideValueSchema"), max_items=1000),
    rec(text(min_len(1), max_len(1024)), ref("builderOverrideValueSchema")),
))
OVERRIDE = root("builderOverrideSchema", lazy(strict([
    ("box", opt(BOX)),
    ("style", opt(STYLE)),
    ("layout", opt(LAYOUT)),
    ("label", opt(text(max_len(160)))),
    ("properties", opt(rec(text(min_len(1), max_len(1024)), union(
        strict([("value", OVERRIDE_VALUE)]),
        strict([("unset", lit(True))]),
    )))),
    ("events", opt(EVENTS)),
    ("responsive", opt(arr(RESPONSIVE, max_items=32))),
])))
INSTANCE = partial([
    ("id", text(min_len(1))),
    ("inputs", default(rec(text(), INPUT_VALUE), {})),
    ("overrides", opt(rec(text(), OVERRIDE))),
], "component instance of a widget: only its definition, inputs and overrides are named")

IMAGE_ANCHOR = root("builderImageAnchorSchema", partial([
    ("target", opt(partial([("kind", opt(text())), ("id", opt(text()))],
                           "target of an image anchor: only its kind and id are named"))),
], "image anchor of a widget: only its target is named"))

CONDITIONS = root("builderConditionBindingsSchema", partial([
    ("visibilityExpression", opt(EXPRESSION)),
    ("enableExpression", opt(EXPRESSION)),
], "condition bindings: only the visibility and enable expressions are named"))
STATES = root("builderStateBindingsSchema", partial([
    ("visibilityExpression", opt(EXPRESSION)),
    ("enableExpression", opt(EXPRESSION)),
    ("stateExpression", opt(EXPRESSION)),
], "state bindings: only the three expressions are named"))

DEFINITION = root("builderComponentDefinitionSchema", obj([
    ("id", text(min_len(1), max_len(160))),
    ("label", text(max_len(160))),
    ("inputs", default(arr(INPUT, max_items=100), [])),
    ("queries", opt(arr(QUERY, max_items=32))),
    ("root", ref("machinePageWidgetSchema")),
    ("fieldBindings", opt(rec(text(), unknown()))),
]))
DOCUMENT = root("builderDocumentSchema", partial([
    ("components", opt(arr(DEFINITION))),
], "page builder document: only its component definitions are named"))
