"""The operator-panel section of machine options ("hmi"): manuals, sensors, parameters,
utilities and synoptic pictures. Its entries keep the members the panel composition writes."""

from common import (ACCESS_FIELDS, ANY_TEXT, DECIMALS, FINITE, FLAG, KIND, NUMERIC_SOURCE,
                    WIDGET_PRESENTATION, presentation_fields)
from dsl import (arr, default, du, effect, enum, lit, nullable, obj, opt, partial, rec, root, text,
                 unknown)

ICON_NAME = text()
MOVEMENT_TYPE = enum("pulse", "hold", "toggle", "hold-toggle", "hold-retain")
ROLE_IDS = rec(text(), text())

CAPABILITIES = root("machineHmiAxisCapabilitiesSchema", obj([
    (name, opt(FLAG)) for name in ("forward", "reverse", "speed", "actualPosition",
                                   "positionControl", "physicalExtraStroke", "softwareExtraStroke")
]))
MOVEMENT = root("machineHmiAxisMovementSchema", obj([
    ("forward", opt(MOVEMENT_TYPE)),
    ("reverse", opt(MOVEMENT_TYPE)),
]))
BUTTON_ICON = root("machineHmiAxisButtonIconSchema", ICON_NAME)
root("machineHmiAxisButtonSchema", partial([], "axis button of a manual: not described"))
BUTTONS = root("machineHmiAxisButtonsSchema", partial([], "buttons of a manual: not described"))
CUSTOM_COMMAND_ICON = root("machineHmiAxisCustomCommandIconSchema", ICON_NAME)
CUSTOM_COMMAND = root("machineHmiAxisCustomCommandSchema", obj([
    ("id", ANY_TEXT),
    ("label", opt(ANY_TEXT)),
    ("commandId", opt(ANY_TEXT)),
    ("feedbackSignalId", opt(ANY_TEXT)),
    ("icon", opt(CUSTOM_COMMAND_ICON)),
]))

MANUAL = root("machineHmiManualSchema", obj([
    ("id", ANY_TEXT),
    ("axisId", ANY_TEXT),
    ("label", opt(ANY_TEXT)),
    ("subtitle", opt(ANY_TEXT)),
    ("actualPositionLabel", opt(ANY_TEXT)),
    ("positionControlLabel", opt(ANY_TEXT)),
    ("speedUnit", opt(ANY_TEXT)),
    ("positionUnit", opt(ANY_TEXT)),
    ("speedDecimalPlaces", opt(DECIMALS)),
    ("positionDecimalPlaces", opt(DECIMALS)),
    ("speedPresentation", opt(WIDGET_PRESENTATION)),
    ("positionPresentation", opt(WIDGET_PRESENTATION)),
    ("direction", opt(enum("forward", "bidirectional"))),
    ("capabilities", opt(CAPABILITIES)),
    ("movement", opt(MOVEMENT)),
    ("buttons", opt(BUTTONS)),
    ("signals", opt(root("machineHmiManualSignalsSchema", ROLE_IDS))),
    ("commands", opt(root("machineHmiManualCommandsSchema", ROLE_IDS))),
    ("sensorIds", opt(arr(text()))),
    ("customCommands", opt(arr(CUSTOM_COMMAND))),
]))

SENSOR = root("machineHmiSensorSchema", obj([
    ("id", ANY_TEXT),
    ("label", opt(ANY_TEXT)),
    ("signalId", opt(ANY_TEXT)),
    ("activeLabel", opt(ANY_TEXT)),
    ("inactiveLabel", opt(ANY_TEXT)),
    ("widget", opt(ANY_TEXT)),
]))

PARAMETER = root("machineHmiParameterSchema", effect("hmi-parameter", obj([
    ("id", ANY_TEXT),
    ("label", opt(ANY_TEXT)),
    ("group", opt(ANY_TEXT)),
    ("kind", opt(KIND)),
    ("source", opt(enum("program", "process"))),
    ("groupIds", opt(arr(text()))),
    ("visibilityPermissions", opt(arr(text()))),
    ("enablePermissions", opt(arr(text()))),
] + ACCESS_FIELDS + [
    ("structureId", opt(ANY_TEXT)),
    ("widget", opt(ANY_TEXT)),
    ("structure", opt(partial([
        ("isArray", opt(FLAG)),
        ("memberCount", opt(FINITE)),
        ("elementIndices", opt(arr(FINITE))),
        ("memberPaths", opt(arr(text()))),
        ("memberMetadata", opt(rec(text(), unknown()))),
    ], "structure description of a panel parameter: the member metadata entries are open"))),
] + presentation_fields() + [
    ("minimum", opt(NUMERIC_SOURCE)),
    ("maximum", opt(NUMERIC_SOURCE)),
    ("step", opt(FINITE)),
    ("min", opt(FINITE)),
    ("max", opt(FINITE)),
    ("signalId", opt(ANY_TEXT)),
    ("commandId", opt(ANY_TEXT)),
])))

UTILITY = root("machineHmiUtilitySchema", obj([
    ("id", ANY_TEXT),
    ("label", opt(ANY_TEXT)),
    ("icon", opt(ICON_NAME)),
    ("commandId", opt(ANY_TEXT)),
    ("feedbackSignalId", opt(ANY_TEXT)),
    ("payload", opt(unknown())),
    ("widget", opt(ANY_TEXT)),
]))

_SOURCES = [(name, opt(nullable(NUMERIC_SOURCE))) for name in ("minimum", "maximum",
                                                                "reference", "increment")]
_PLACE = [("x", opt(nullable(FINITE))), ("y", opt(nullable(FINITE))),
          ("scale", opt(nullable(FINITE))), ("align", opt(text()))]
SYNOPTIC_ITEM = root("machineHmiSynopticItemSchema", du(
    "type",
    partial([("type", lit("sensor")), ("refId", ANY_TEXT)] + _PLACE,
            "sensor item of a panel synoptic: only its reference and placement are named"),
    partial([("type", lit("parameter")), ("refId", ANY_TEXT)] + _PLACE + [
        ("widget", opt(enum("indicator", "value", "stepper", "button", "progress", "gauge"))),
        ("showLabel", opt(FLAG)),
        ("indicatorColor", opt(unknown())),
        ("indicatorShape", opt(unknown())),
    ] + _SOURCES, "parameter item of a panel synoptic: only its reference, placement, widget "
       "and sources are named"),
    partial([("type", lit("utility")), ("refId", ANY_TEXT)] + _PLACE,
            "utility item of a panel synoptic: only its reference and placement are named"),
))
SYNOPTIC = root("machineHmiSynopticSchema", partial([
    ("assetId", nullable(ANY_TEXT)),
    ("items", default(arr(SYNOPTIC_ITEM), [])),
], "synoptic picture of the panel: only its asset and items are named"))

HMI = root("machineHmiSchema", effect("machine-hmi", obj([
    ("manuals", default(arr(MANUAL), [])),
    ("sensors", default(arr(SENSOR), [])),
    ("parameters", default(arr(PARAMETER), [])),
    ("utilities", default(arr(UTILITY), [])),
    ("synoptics", default(arr(SYNOPTIC), [])),
])))
