"""Alarms of a configuration and the history storage that alarms and loggers share."""

from common import ANY_TEXT, FINITE
from dsl import arr, default, effect, enum, lit, number, obj, opt, partial, root, text, union

DURATION_UNIT = enum("minutes", "hours", "days")
root("machineHistoryDurationUnitSchema", DURATION_UNIT)
root("machineLoggerDurationUnitSchema", DURATION_UNIT)
DURATION = root("machineHistoryDurationRetentionSchema", effect("history-duration", obj([
    ("mode", lit("duration")),
    ("value", number(integer=True, minimum=1, maximum=5256000)),
    ("unit", DURATION_UNIT),
])))
RETENTION = root("machineHistoryRetentionSchema", union(DURATION, partial([
    ("mode", text()),
], "retention other than a duration: only its mode is named")))
STORAGE = partial([
    ("retention", opt(RETENTION)),
], "history storage of alarms and loggers: only its retention is named")
for name in ("machineAlarmStorageSchema", "machineHistoryStorageSchema",
             "machineLoggerStorageSchema"):
    root(name, STORAGE)

ENTRY = root("machineAlarmCatalogEntrySchema", partial([
    ("id", text()),
    ("label", opt(ANY_TEXT)),
    ("groupId", opt(text())),
    ("index", opt(FINITE)),
], "alarm entry: only its id, label and slot are named"))
GROUP = partial([
    ("id", text()),
    ("label", opt(ANY_TEXT)),
    ("firstIndex", default(FINITE, 0)),
    ("capacity", default(FINITE, 51)),
], "alarm group: only its id, label and index range are named")
OPCUA = root("machineAlarmOpcuaBindingSchema", partial(
    [], "OPC UA binding of the alarms: not described"))
CONFIGURATION = root("machineAlarmConfigurationSchema", effect("alarm-configuration", partial([
    ("maxAlarms", default(number(maximum=1000), 0)),
    ("entries", opt(arr(ENTRY, max_items=1000))),
    ("groups", opt(arr(GROUP))),
    ("storage", opt(STORAGE)),
    ("opcua", opt(OPCUA)),
], "alarm configuration: only its limits, entries, groups and storage are named")))
