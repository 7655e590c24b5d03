"""The machine-module document: its top, signals, commands, components, alarm definitions and
options, in the compiled form and in the draft form."""

from common import (DATA_TYPE, DECIMALS, FINITE, FORMAT, ID, KIND, LIMIT_SOURCE, NUMERIC_FORMAT,
                    NUMERIC_TRANSFORM, SCALING, UNIT)
from dsl import (arr, boolean, default, du, effect, enum, lit, max_len, min_len, number, obj, opt,
                 partial, rec, root, strict, text, union, unknown)
import configuration
import hmi
from variables import COMPILED_INTERNAL, STORAGE_ID

HISTORY = root("historyPolicySchema", obj([
    ("enabled", default(boolean(), False)),
    ("mode", default(text(), "change")),
    ("retentionDays", default(number(), 30)),
    ("intervalMs", opt(number())),
]))
_HISTORY_DEFAULT = {"enabled": False, "mode": "change", "retentionDays": 30}

BINDING = obj([
    ("numericTransform", opt(NUMERIC_TRANSFORM)),
    ("scalingFormula", opt(SCALING)),
    ("nodeId", opt(text())),
    ("memberPath", opt(text())),
    ("dataType", opt(DATA_TYPE)),
    ("scale", default(FINITE, 1)),
    ("offset", default(FINITE, 0)),
    ("indexedReferenceId", opt(text())),
])
SIGNAL = root("signalDefinitionSchema", effect("indexed-signal-binding", obj([
    ("internal", opt(COMPILED_INTERNAL)),
    ("guardedTarget", opt(unknown())),
    ("numericFormat", opt(NUMERIC_FORMAT)),
    ("format", opt(FORMAT)),
    ("roundingMode", opt(unknown())),
    ("id", ID),
    ("label", text(min_len(1))),
    ("kind", KIND),
    ("unit", opt(UNIT)),
    ("decimals", opt(DECIMALS)),
    ("permission", opt(text())),
    ("binding", BINDING),
    ("history", default(HISTORY, _HISTORY_DEFAULT)),
])))

PAYLOAD = root("commandPayloadSchema", du(
    "type",
    obj([("type", lit("none"))]),
    obj([("type", lit("boolean"))]),
    obj([("type", lit("number")), ("min", opt(FINITE)), ("max", opt(FINITE)),
         ("step", opt(FINITE))]),
    obj([("type", lit("text"))]),
))
# A value that a signal shows or a command writes.
root("signalValueSchema", union(FINITE, boolean(), text()))
COMMAND_MODE = enum("write", "pulse", "toggle", "hold", "hold-toggle")
COMMAND = root("commandDefinitionSchema", effect("indexed-command-binding", obj([
    ("internalId", opt(STORAGE_ID)),
    ("numericTransform", opt(NUMERIC_TRANSFORM)),
    ("scalingFormula", opt(SCALING)),
    ("roundingMode", opt(unknown())),
    ("id", ID),
    ("label", text()),
    ("mode", COMMAND_MODE),
    ("nodeId", opt(text())),
    ("indexedReferenceId", opt(text())),
    ("dataType", opt(DATA_TYPE)),
    ("payload", default(PAYLOAD, {"type": "none"})),
    ("value", opt(unknown())),
    ("offValue", default(unknown(), False)),
    ("pulseMs", default(number(integer=True, minimum=50, maximum=10000), 300)),
    ("holdLeaseMs", default(number(integer=True, minimum=500, maximum=10000), 1500)),
    ("latchMs", opt(number(integer=True, minimum=500, maximum=30000))),
    ("feedbackSignalId", opt(text())),
    ("permission", default(text(), "machine.command")),
    ("confirm", default(boolean(), False)),
])))

# Components of the machine's overview, by type.
COMPONENT = root("machineComponentSchema", du(
    "type",
    partial([
        ("type", lit("motor")),
        ("id", text()),
        ("signals", opt(partial([(role, opt(text())) for role in (
            "running", "reverse", "speed", "atPosition", "fault")],
            "signals of a motor component: only the five roles that are checked are named"))),
        ("commands", opt(partial([(role, opt(text())) for role in (
            "forward", "reverse", "stop", "speedSetpoint")],
            "commands of a motor component: only the four roles that are checked are named"))),
    ], "motor component: only its id and role objects are named"),
    partial([("type", lit("indicator")), ("id", text()), ("signal", opt(text()))],
            "indicator component: only its id and signal are named"),
    partial([("type", lit("value")), ("id", text()), ("signal", opt(text())),
             ("command", opt(text()))],
            "value component: only its id, signal and command are named"),
))

ALARM = root("alarmDefinitionSchema", partial([
    ("id", text()),
    ("signalId", opt(text())),
], "alarm definition of a module: only its id and signal are named"))

# The compiled write limits and the guarded commands that the panel enforces.
LIMIT = effect("canonical-command-limit", strict([
    ("commandId", ID),
    ("signalId", ID),
    ("minimum", opt(LIMIT_SOURCE)),
    ("maximum", opt(LIMIT_SOURCE)),
    ("step", opt(LIMIT_SOURCE)),
]))
root("compiledCommandLimitsSchema", effect("guarded-command-catalog", strict([
    ("version", lit(1)),
    ("commands", arr(LIMIT, 1, 4096)),
])))
root("guardedCommandsSchema", effect("guarded-command-catalog", strict([
    ("version", lit(1)),
    ("commands", arr(strict([("commandId", ID), ("signalId", ID)]), 1, 4096)),
])))

TECHNICAL_AXIS = root("technicalAxisSchema", partial([
    ("id", text()),
], "axis of the technical profile: only its id is named"))
TECHNICAL_GROUP = root("technicalAxisGroupSchema", partial([
    ("id", text()),
    ("axes", opt(arr(TECHNICAL_AXIS))),
], "axis group of the technical profile: only its id and axes are named"))
TECHNICAL = root("technicalMachineProfileSchema", effect("technical-profile", partial([
    ("groups", opt(arr(TECHNICAL_GROUP))),
], "technical profile of a machine: only its axis groups are named")))

CATALOG = rec(text(), text(max_len(4000)))
LOCALIZATION = root("localizationSchema", partial([
    ("sourceLocale", opt(text())),
    ("translations", opt(rec(text(), CATALOG))),
], "localization of a module: only its source locale and translations are named"))

# The runtime tables that compilation writes under options.runtime.
RUNTIME = partial([
    ("requiredFeatures", opt(arr(text()))),
    ("internalShapes", opt(unknown())),
    ("recipeSelections", opt(unknown())),
    ("commandLimits", opt(unknown())),
    ("guardedCommands", opt(unknown())),
    ("indexedReferences", opt(unknown())),
], "runtime tables of a compiled module: written by compilation, kept as they are")


def options(configuration_node):
    return effect("machine-options", obj([
        ("technical", opt(TECHNICAL)),
        ("hmi", opt(hmi.HMI)),
        ("configuration", opt(configuration_node)),
        ("localization", opt(LOCALIZATION)),
        ("runtime", opt(RUNTIME)),
    ]))


def module(name, options_node):
    return effect(name, obj([
        ("schemaVersion", lit(1)),
        ("title", text(min_len(1))),
        ("description", default(text(), "")),
        ("synoptic", default(obj([
            ("variant", default(text(), "generic")),
            ("accent", default(text(), "#0ea5a4")),
        ]), {"variant": "generic", "accent": "#0ea5a4"})),
        ("signals", arr(SIGNAL)),
        ("commands", arr(COMMAND)),
        ("components", arr(COMPONENT)),
        ("alarms", default(arr(ALARM), [])),
        ("options", default(options_node, {})),
        ("privateOptions", opt(rec(text(), unknown()))),
    ]))


OPTIONS = root("machineOptionsSchema", options(configuration.CONFIGURATION))
root("machineModuleConfigSchema", module("machine-module", OPTIONS))
root("machineModuleDraftConfigSchema",
     module("machine-module-draft", options(configuration.CONFIGURATION_DRAFT)))
