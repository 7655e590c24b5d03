"""Variables of a configuration ("parameters"), their types, groups and member metadata, and the
records of variables and array members that a draft could not resolve."""

from common import (ACCESS, ACCESS_FIELDS, ANY_TEXT, DATA_TYPE, DECIMALS, FORMAT, ID, ID_PATTERN,
                    INDEXED_MEMBER_PATH, KIND, LABEL, NUMERIC_FORMAT, NUMERIC_TRANSFORM, SCALING,
                    UNIT, limit_fields, presentation_fields)
from dsl import (arr, boolean, default, effect, enum, label, max_len, min_len, nullable, number,
                 obj, opt, partial, rec, regex, root, strict, text, unknown)

STORAGE_ID = text(regex("^[a-z][A-Za-z0-9._-]{7,119}$"))
INITIAL_VALUE = root("internalInitialValueSchema", effect("internal-initial-value", unknown()))
INTERNAL = root("internalVariableSchema", strict([
    ("id", STORAGE_ID),
    ("initialValue", INITIAL_VALUE),
    ("retentive", default(boolean(), False)),
]))
# The Internal record of a signal: the leaf's storage and, for a leaf of a composite variable,
# its root and path.
COMPILED_INTERNAL = root("compiledInternalVariableSchema", strict([
    ("id", STORAGE_ID),
    ("initialValue", INITIAL_VALUE),
    ("retentive", default(boolean(), False)),
    ("rootId", opt(STORAGE_ID)),
    ("path", opt(text(min_len(1), max_len(1024)))),
]))

METADATA = root("variableMemberMetadataSchema", effect("variable-member-metadata", strict([
    ("label", opt(LABEL)),
    ("unit", opt(UNIT)),
    ("decimals", opt(DECIMALS)),
    ("format", opt(FORMAT)),
    ("numericFormat", opt(NUMERIC_FORMAT)),
    ("numericTransform", opt(NUMERIC_TRANSFORM)),
    ("scalingFormula", opt(SCALING)),
    ("roundingMode", opt(unknown())),
] + limit_fields())))
METADATA_RECORD = effect("variable-member-metadata-record", rec(
    effect("variable-member-metadata-path", text(min_len(1), max_len(1024))), METADATA))

PARAMETER = root("graphicalParameterSchema", effect("graphical-parameter", partial([
    ("id", text(regex(ID_PATTERN))),
    ("label", ANY_TEXT),
    ("kind", KIND),
    ("dataType", DATA_TYPE),
    ("access", default(ACCESS, "read-write")),
    ("source", opt(enum("opcua", "internal"))),
    ("internal", opt(INTERNAL)),
    ("typeId", opt(text(min_len(1), max_len(1024)))),
    ("structured", opt(boolean())),
    ("isArray", opt(boolean())),
    ("groupId", opt(text())),
    ("groupIds", opt(nullable(arr(text())))),
    ("group", opt(text())),
    ("memberMetadata", opt(METADATA_RECORD)),
] + presentation_fields() + limit_fields(),
    "variable: only the members that composition and checks read are named")))

GROUP = root("variableGroupSchema", partial([
    ("id", ID),
    ("label", opt(ANY_TEXT)),
    ("visibilityPermissions", opt(arr(text()))),
    ("enablePermissions", opt(arr(text()))),
] + ACCESS_FIELDS, "variable group: only its id, label, permissions and expressions are named"))

TYPE_MEMBER = root("variableTypeMemberSchema", obj([
    ("path", text(min_len(1), max_len(512))),
    ("label", opt(ANY_TEXT)),
    ("dataType", opt(DATA_TYPE)),
    ("typeNodeId", opt(text())),
    ("isArray", opt(boolean())),
    ("writable", opt(boolean())),
]))
TYPE = root("variableTypeSchema", obj([
    ("id", text(min_len(1), max_len(1024))),
    ("label", opt(ANY_TEXT)),
    ("members", default(arr(TYPE_MEMBER), [])),
]))

ARRAY_INDICES = arr(number(integer=True, minimum=-2147483648, maximum=4294967295),
                    max_items=10000)
UNRESOLVED = root("unresolvedVariableSchema", strict([
    ("id", text(regex(ID_PATTERN))),
    ("label", label()),
    ("kind", KIND),
    ("dataType", DATA_TYPE),
    ("structured", opt(boolean())),
    ("isArray", opt(boolean())),
    ("typeId", opt(text(min_len(1), max_len(1024)))),
    ("members", opt(arr(strict([
        ("path", text(min_len(1), max_len(512))),
        ("dataType", opt(DATA_TYPE)),
        ("isArray", opt(boolean())),
    ]), max_items=1000))),
    ("arrayIndices", opt(ARRAY_INDICES)),
]))
UNRESOLVED_MEMBER = root("unresolvedArrayMemberSchema", strict([
    ("rootId", text(regex(ID_PATTERN))),
    ("rootLabel", label()),
    ("rootDataType", DATA_TYPE),
    ("typeId", text(min_len(1), max_len(1024))),
    ("memberPath", INDEXED_MEMBER_PATH),
    ("dataType", DATA_TYPE),
    ("arrayIndices", arr(number(integer=True, minimum=-2147483648, maximum=2147483647), 1,
                         10000)),
]))
