"""Axes and linearizations of a configuration, their groups and their PLC bindings."""

from common import ANY_TEXT, DATA_TYPE, DECIMALS, FINITE, SCALING, NUMERIC_TRANSFORM
from dsl import (arr, default, effect, obj, opt, partial, rec, root, text, trim, unknown)
import hmi

CUSTOM_COMMAND = partial([
    ("id", text()),
    ("label", opt(ANY_TEXT)),
    ("mode", effect("manual-command-mode", unknown(), phase="transform")),
    ("icon", opt(hmi.CUSTOM_COMMAND_ICON)),
], "custom command of an axis: only its id, label, mode and icon are named")
AXIS = root("graphicalAxisSchema", partial([
    ("id", text()),
    ("label", opt(ANY_TEXT)),
    ("groupId", opt(text())),
    ("index", opt(unknown())),
    ("capabilities", opt(hmi.CAPABILITIES)),
    ("signals", opt(rec(text(), text()))),
    ("commands", opt(rec(text(), text()))),
    ("sensorIds", opt(arr(text()))),
    ("customCommands", opt(arr(CUSTOM_COMMAND))),
    ("buttons", opt(hmi.BUTTONS)),
    ("subtitle", opt(ANY_TEXT)),
    ("actualPositionLabel", opt(ANY_TEXT)),
    ("positionControlLabel", opt(ANY_TEXT)),
    ("speedUnit", opt(ANY_TEXT)),
    ("positionUnit", opt(ANY_TEXT)),
    ("speedDecimalPlaces", opt(DECIMALS)),
    ("positionDecimalPlaces", opt(DECIMALS)),
    ("speedPresentation", opt(hmi.WIDGET_PRESENTATION)),
    ("positionPresentation", opt(hmi.WIDGET_PRESENTATION)),
    ("positionButtonMode", opt(text())),
], "axis: only the members that composition and checks read are named"))

# A group of axes or linearizations whose members are elements of PLC arrays.
ARRAY_GROUP = root("machineArrayGroupSchema", partial([
    ("id", text()),
    ("firstIndex", opt(FINITE)),
    ("capacity", opt(FINITE)),
], "array group: only its id and index range are named"))

LINEARIZATION = root("machineLinearizationSchema", effect(
    "linearization-decimals",
    partial([
        ("id", text()),
        ("label", opt(ANY_TEXT)),
        ("groupId", opt(text())),
        ("index", opt(unknown())),
        ("xUnit", opt(ANY_TEXT)),
        ("yUnit", opt(ANY_TEXT)),
        ("xDecimals", opt(DECIMALS)),
        ("yDecimals", opt(DECIMALS)),
    ], "linearization: only its id, group, units and decimals are named"),
    phase="preprocess"))

NODE_ID = default(text(trim()), "")
STRUCTURE = root("graphicalAxisStructureBindingSchema", obj([("nodeId", NODE_ID)]))
FIELD_BINDING = root("graphicalFieldBindingSchema", partial([
    ("read", opt(partial([
        ("nodeId", opt(text())),
        ("dataType", opt(DATA_TYPE)),
        ("scale", opt(FINITE)),
        ("offset", opt(FINITE)),
        ("scalingFormula", opt(SCALING)),
        ("numericTransform", opt(NUMERIC_TRANSFORM)),
    ], "read binding: only its address, type and scaling are named"))),
    ("write", opt(partial([
        ("nodeId", opt(text())),
        ("dataType", opt(DATA_TYPE)),
    ], "write binding: only its address and type are named"))),
], "field binding: only its read and write sides are named"))
AXIS_BINDING = root("graphicalAxisBindingSchema", obj([
    ("structures", default(obj([
        ("define", default(STRUCTURE, {})),
        ("program", default(STRUCTURE, {})),
        ("status", default(STRUCTURE, {})),
        ("in", opt(STRUCTURE)),
        ("out", opt(STRUCTURE)),
    ]), {})),
    ("roles", default(rec(text(), FIELD_BINDING), {})),
]))
ARRAY_BINDING = root("axisArrayBindingSchema", obj([
    (name, opt(text())) for name in ("define", "program", "status", "in", "out")
]))
LINEARIZATION_BINDING = root("linearizationBindingSchema", partial(
    [], "binding of a linearization: not described"))
