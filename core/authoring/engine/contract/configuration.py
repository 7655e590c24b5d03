"""The machine configuration (options.configuration) and its configuration builder
(privateOptions.configurationBuilder)."""

from common import DATA_TYPE
from dsl import (arr, boolean, default, effect, lit, nullable, obj, opt, partial, rec, root, text,
                 union, unknown)
import alarms
import axes
import builder
import hmi
import icons
import loggers
import pages
import recipes
import valuelists
import variables

PERMISSION = root("authPermissionSchema", partial([
    ("code", text()),
], "custom permission: only its code is named"))

CONFIGURATION_OBJECT = obj([
    ("version", default(union(lit(1), lit(2)), 1)),
    ("pageBuilder", opt(builder.DOCUMENT)),
    ("iconLibrary", opt(icons.LIBRARY)),
    ("permissions", opt(effect("custom-permissions", arr(PERMISSION, max_items=256)))),
    ("layoutPages", opt(arr(pages.LAYOUT_PAGE, max_items=100))),
    ("pages", default(arr(pages.DEFINE_PAGE), [])),
    ("functionPages", opt(arr(pages.FUNCTION_PAGE))),
    ("manualPages", opt(arr(pages.MANUAL_PAGE))),
    ("axes", default(arr(axes.AXIS), [])),
    ("axisGroups", opt(arr(axes.ARRAY_GROUP))),
    ("linearizations", opt(arr(axes.LINEARIZATION, max_items=1000))),
    ("linearizationGroups", opt(arr(axes.ARRAY_GROUP))),
    ("parameters", opt(arr(variables.PARAMETER))),
    ("unresolvedVariables", opt(arr(variables.UNRESOLVED, max_items=1024))),
    ("unresolvedArrayMembers", opt(arr(variables.UNRESOLVED_MEMBER, max_items=1024))),
    ("variableCatalogVersion", opt(lit(1))),
    ("variableGroups", opt(arr(variables.GROUP, max_items=256))),
    ("variableTypes", opt(arr(variables.TYPE, max_items=1000))),
    ("valueLists", opt(arr(valuelists.LIST, max_items=256))),
    ("shortcuts", opt(arr(pages.SHORTCUT, max_items=24))),
    ("synoptics", opt(arr(hmi.SYNOPTIC))),
    ("synopticAssets", opt(arr(pages.ASSET))),
    ("alarms", opt(alarms.CONFIGURATION)),
    ("loggers", opt(arr(loggers.LOGGER, max_items=256))),
    ("recipes", opt(arr(recipes.RECIPE, max_items=128))),
    ("toolbar", opt(arr(pages.TOOLBAR_ITEM, max_items=256))),
])
CONFIGURATION = root("machineConfigurationSchema",
                     effect("machine-configuration", CONFIGURATION_OBJECT))
CONFIGURATION_DRAFT = root("machineConfigurationDraftSchema",
                           effect("machine-configuration-draft", CONFIGURATION_OBJECT))

MEMBER_NODE = partial([
    ("nodeId", opt(text())),
    ("writable", opt(boolean())),
    ("dataType", opt(DATA_TYPE)),
    ("typeNodeId", opt(text())),
    ("writeNodeId", opt(text())),
], "member alias of a variable: only its addresses, type and write flag are named")
RECIPE_BINDING = partial([
    ("nodeId", opt(text())),
    ("writeNodeId", opt(text())),
    ("memberAliases", opt(unknown())),
], "recipe binding: only its addresses and member aliases are named")
LOGGER_BINDING = partial([
    ("nodeId", opt(text())),
    ("dataType", opt(text())),
], "logger binding: only its address and type are named")
root("configurationBuilderSchema", partial([
    ("fieldBindings", default(rec(text(), axes.FIELD_BINDING), {})),
    ("managedSignalIds", default(arr(text()), [])),
    ("managedCommandIds", default(arr(text()), [])),
    ("variableMemberNodes", opt(rec(text(), rec(text(), MEMBER_NODE)))),
    ("variableMemberAliases", opt(rec(text(), rec(text(), nullable(text()))))),
    ("recipeBindings", opt(rec(text(), rec(text(), RECIPE_BINDING)))),
    ("loggerBindings", opt(rec(text(), LOGGER_BINDING))),
    ("axisBindings", opt(rec(text(), unknown()))),
    ("axisArrayBindings", opt(rec(text(), axes.ARRAY_BINDING))),
    ("linearizationBindings", opt(rec(text(), axes.LINEARIZATION_BINDING))),
], "configuration builder: only the bindings that composition reads are named"))
