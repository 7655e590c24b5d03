"""Shapes shared by every area: ids, data types, expressions, value sources, presentations."""

from dsl import (arr, boolean, default, du, effect, enum, label, lit, max_len, min_len, number,
                 obj, opt, rec, regex, root, text, trim, union, unknown)

ID_PATTERN = "^[a-z][A-Za-z0-9._-]*$"

# An id of a variable, signal, command or other element that expressions and bindings name.
ID = text(regex(ID_PATTERN))
# An id of a variable named by a source: 1 to 1024 units.
VARIABLE_ID = text(min_len(1), max_len(1024), regex(ID_PATTERN))
LABEL = label()
ANY_TEXT = text()

DATA_TYPES = ("Boolean", "SByte", "Byte", "Int16", "UInt16", "Int32", "UInt32", "Int64", "UInt64",
              "Float", "Double", "String", "DateTime", "Enum")
DATA_TYPE = root("opcuaDataTypeSchema", enum(*DATA_TYPES))
KIND = enum("boolean", "number", "text", "state")
ACCESS = enum("read", "read-write")
FINITE = number()
FLAG = boolean()

BOOLEAN_EXPRESSION = root("machineBooleanExpressionSchema", effect("boolean-expression", text()))
NUMERIC_EXPRESSION = effect("numeric-expression", text())
FORMAT = effect("numeric-format", text())
SCALING = effect("numeric-scaling", text())

# The index of an indexed reference: a number or a source of one.
_INDEX_MODES = du(
    "mode",
    obj([("mode", lit("constant")), ("value", FINITE)]),
    obj([("mode", lit("parameter")), ("parameterId", VARIABLE_ID)]),
    obj([("mode", lit("expression")), ("expression", text(trim(), min_len(1), max_len(512)))]),
    obj([("mode", lit("input")), ("name", text(min_len(1), max_len(160)))]),
)
INDEX = root("indexedReferenceIndexSchema", union(FINITE, _INDEX_MODES))

INDEXED_MEMBER_PATH = effect("indexed-member-path", text(max_len(1024)))
INDEXED_PARAMETER = root("indexedParameterSourceSchema", obj([
    ("mode", lit("indexed-parameter")),
    ("parameterId", VARIABLE_ID),
    ("index", INDEX),
    ("memberPath", default(INDEXED_MEMBER_PATH, "")),
]))
PATH_SEGMENT = root("indexedPathSegmentSchema", du(
    "kind",
    obj([("kind", lit("member")),
         ("name", effect("indexed-path-member", text(min_len(1), max_len(160))))]),
    obj([("kind", lit("index")), ("index", INDEX)]),
))
INDEXED_PATH = root("indexedPathSourceSchema", obj([
    ("mode", lit("indexed-path")),
    ("parameterId", VARIABLE_ID),
    ("path", arr(PATH_SEGMENT, 1, 32)),
]))

# Operands of an expression: indexed references and list references by operand name.
OPERAND_NAME = text(min_len(1), max_len(160))
INDEXED_OPERANDS = root("indexedSourceOperandsSchema",
                        rec(OPERAND_NAME, union(INDEXED_PARAMETER, INDEXED_PATH)))
LIST_REFERENCE = obj([
    ("listId", opt(ID)),
    ("field", opt(ANY_TEXT)),
    ("columnId", opt(ANY_TEXT)),
    ("selector", opt(unknown())),
    ("expression", opt(ANY_TEXT)),
    ("lookup", opt(unknown())),
], partial="list reference operand: only the list, column and selector members are named")
LIST_OPERANDS = root("builderListReferenceOperandsSchema", rec(OPERAND_NAME, LIST_REFERENCE))

CONSTANT_SOURCE = obj([("mode", lit("constant")), ("value", FINITE)])
PARAMETER_SOURCE = obj([("mode", lit("parameter")), ("parameterId", VARIABLE_ID)])
EXPRESSION_SOURCE = obj([
    ("mode", lit("expression")),
    ("expression", NUMERIC_EXPRESSION),
    ("indexedReferences", opt(effect("indexed-operand-count", INDEXED_OPERANDS))),
    ("listReferences", opt(effect("builder-property-count", LIST_OPERANDS))),
])
# A number given as a constant, a variable, an expression or an indexed reference.
NUMERIC_SOURCE = root("machineNumericValueSourceSchema", du(
    "mode", CONSTANT_SOURCE, PARAMETER_SOURCE, EXPRESSION_SOURCE, INDEXED_PARAMETER, INDEXED_PATH))
# The bounds of the compiled write limits: sources without indexed references.
LIMIT_SOURCE = du("mode", CONSTANT_SOURCE, PARAMETER_SOURCE, EXPRESSION_SOURCE)

NUMERIC_FORMAT = obj([
    ("width", opt(number(integer=True, minimum=0, maximum=32))),
    ("decimals", opt(number(integer=True, minimum=0, maximum=6))),
    ("integer", opt(FLAG)),
    ("zeroPad", opt(FLAG)),
])
NUMERIC_TRANSFORM = obj([("scale", opt(FINITE)), ("offset", opt(FINITE))])
UNIT = text(trim(), max_len(32))
DECIMALS = number(integer=True, minimum=0, maximum=6)
STEP = number(gt=0)


def presentation_fields():
    """The seven presentation keys, each optional."""
    return [
        ("unit", opt(UNIT)),
        ("decimals", opt(DECIMALS)),
        ("format", opt(FORMAT)),
        ("numericFormat", opt(NUMERIC_FORMAT)),
        ("scalingFormula", opt(SCALING)),
        ("numericTransform", opt(NUMERIC_TRANSFORM)),
        ("roundingMode", opt(unknown())),
    ]


def limit_fields():
    """Limits and step of a numeric value."""
    return [
        ("minimum", opt(NUMERIC_SOURCE)),
        ("maximum", opt(NUMERIC_SOURCE)),
        ("step", opt(STEP)),
        ("stepSource", opt(NUMERIC_SOURCE)),
    ]


NUMERIC_PRESENTATION = root("numericPresentationSchema", obj(presentation_fields()))
WIDGET_PRESENTATION = root("widgetNumericPresentationSchema", obj(presentation_fields()))

# The expressions that decide whether an element shows, is enabled, and its state.
ACCESS_FIELDS = [
    ("visibilityExpression", opt(BOOLEAN_EXPRESSION)),
    ("enableExpression", opt(BOOLEAN_EXPRESSION)),
]
STATE_FIELD = ("stateExpression", opt(BOOLEAN_EXPRESSION))

root("localeCodeSchema", text(regex("^[a-z]{2,3}(?:-[A-Z]{2})?$")))
