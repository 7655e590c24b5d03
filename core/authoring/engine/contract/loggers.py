"""Loggers of a configuration."""

from common import DATA_TYPE
from dsl import opt, partial, root, text
import alarms

LOGGER = root("machineLoggerDefinitionSchema", partial([
    ("id", text()),
    ("dataType", opt(DATA_TYPE)),
    ("valueList", opt(partial([
        ("listId", opt(text())),
        ("columnId", opt(text())),
    ], "display list of a logger: only its list and column are named"))),
    ("storage", opt(alarms.STORAGE)),
], "logger: only its id, type, display list and storage are named"))
