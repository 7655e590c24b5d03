"""Pages and widgets: the version-2 page layout (layout pages, tabs, sections, widgets), the
version-1 page model (Define, function and manual pages), synoptics, shortcuts and toolbar."""

import builder
from builder import BOX, EVENTS, INPUT, INSTANCE, LAYOUT, RESPONSIVE, SOURCE, STATES, STYLE
from common import (ACCESS_FIELDS, ANY_TEXT, BOOLEAN_EXPRESSION, DATA_TYPE, DECIMALS, FINITE, FLAG,
                    KIND, STATE_FIELD, UNIT, WIDGET_PRESENTATION)
from dsl import (arr, default, du, effect, enum, lit, max_len, nullable, number, obj, opt, partial,
                 rec, ref, regex, root, text, union, unknown)
from icons import WIDGET_ICON

WIDGET_REF = ref("machinePageWidgetSchema")
CHILDREN = arr(WIDGET_REF)
LABEL_TEXT = text(max_len(160))

APPEARANCE_ENTRY = du(
    "mode",
    partial([("mode", lit("constant")), ("value", opt(unknown()))],
            "constant appearance: only its value is named"),
    partial([("mode", lit("list")), ("listId", text()), ("columnId", opt(text())),
             ("expression", opt(text()))],
            "list appearance: only its list, column and expression are named"),
    partial([("mode", lit("source")), ("source", builder.LIST_SOURCE)],
            "catalog appearance: only its source is named"),
)
APPEARANCE = effect("typed-catalog-appearance", obj([
    (key, opt(APPEARANCE_ENTRY)) for key in ("title", "textColor", "backgroundColor",
                                              "indicatorColor", "icon", "image")
]))

# A condition of a page-builder widget may still name component inputs or custom variables ("@"
# and a name): the expansion puts the scope's values in, and the configuration parse after it
# analyses the result. Any other text is analysed here.
WIDGET_CONDITION = opt(union(BOOLEAN_EXPRESSION, text(regex("@[A-Za-z]"))))

# Members that every page-builder widget may carry.
COMMON = [
    ("id", opt(text())),
    ("label", opt(LABEL_TEXT)),
] + [(name, WIDGET_CONDITION) for name in (
    "visibilityExpression", "enableExpression", "stateExpression")] + [
    ("appearance", opt(APPEARANCE)),
    ("box", opt(BOX)),
    ("style", opt(STYLE)),
    ("builderLayout", opt(LAYOUT)),
    ("responsive", opt(arr(RESPONSIVE, max_items=32))),
    ("events", opt(EVENTS)),
    ("inputBindings", opt(rec(text(), nullable(union(SOURCE, builder.REFERENCE))))),
    ("customVariables", opt(arr(INPUT))),
    ("component", opt(INSTANCE)),
    ("imageAnchor", opt(builder.IMAGE_ANCHOR)),
]

# Fields of Define blocks: one value of an axis, a linearization or a variable.
FIELD = root("defineFieldSchema", effect("define-field", partial([
    ("id", text()),
    ("label", opt(ANY_TEXT)),
    ("role", opt(text())),
    ("kind", opt(KIND)),
    ("dataType", opt(DATA_TYPE)),
    ("readSignalId", opt(text())),
    ("writeCommandId", opt(text())),
    ("visible", opt(FLAG)),
    ("unit", opt(text())),
    ("decimals", opt(DECIMALS)),
    ("numericPresentation", opt(WIDGET_PRESENTATION)),
    ("min", opt(FINITE)),
    ("max", opt(FINITE)),
    ("step", opt(FINITE)),
], "Define field: only the members that composition and checks read are named")))
BLOCK = root("defineBlockSchema", partial([
    ("id", text()),
    ("label", opt(ANY_TEXT)),
    ("template", text()),
    ("templateVersion", opt(FINITE)),
    ("axisId", opt(text())),
    ("linearizationId", opt(text())),
    ("fields", default(arr(FIELD), [])),
], "Define block: only its template, target and fields are named"))

COMMAND_SOURCE = root("machineButtonCommandSourceSchema", du(
    "mode",
    obj([("mode", lit("parameter")), ("parameterId", text())]),
    partial([("mode", lit("local")), ("type", opt(text())), ("slotId", opt(text())),
             ("initialValue", opt(unknown()))],
            "Local command source of a button: only its slot is named"),
    builder.LIST_SOURCE,
    builder.INDEXED_PARAMETER,
    builder.INDEXED_PATH,
))
SERIES_SOURCE = effect("chart-live-source", SOURCE)
LIVE_SERIES = root("machineChartLiveSeriesSchema", partial([
    ("id", text()),
    ("source", SERIES_SOURCE),
], "live series of a chart: only its id and source are named"))
REFERENCE_LINE = root("machineChartReferenceLineSchema", partial([
    ("id", text()),
    ("source", opt(SOURCE)),
], "reference line of a chart: only its id and source are named"))
SERIES_OPTIONS = root("machineChartSeriesOptionsSchema", partial(
    [], "display options of a chart series: not described"))
AXIS_BOUND = union(FINITE, SOURCE)
FUNCTION_BLOCK = root("machineFunctionBlockSchema", partial([
    ("id", text()),
    ("label", opt(ANY_TEXT)),
    ("template", text()),
    ("templateVersion", opt(FINITE)),
] + ACCESS_FIELDS + [
    STATE_FIELD,
    ("commandSource", opt(COMMAND_SOURCE)),
    ("mode", opt(text())),
    ("fields", opt(arr(FIELD))),
    ("axisId", opt(text())),
    ("variables", opt(partial([(name, opt(text())) for name in (
        "setpoint", "actualSpeed", "minimum", "maximum")],
        "variables of an axis control: only the four read ones are named"))),
    ("minimum", opt(AXIS_BOUND)),
    ("maximum", opt(AXIS_BOUND)),
    ("increment", opt(SOURCE)),
    ("parameterId", opt(text())),
    ("reference", opt(SOURCE)),
    ("loggerIds", opt(arr(text()))),
    ("liveSeries", opt(arr(LIVE_SERIES))),
    ("referenceLines", opt(arr(REFERENCE_LINE))),
    ("seriesOptions", opt(rec(text(), SERIES_OPTIONS))),
    ("axisMinimum", opt(SOURCE)),
    ("axisMaximum", opt(SOURCE)),
], "function block: only the members that composition and checks read are named"))


def _widget(kind, members, why):
    return partial([("kind", lit(kind))] + COMMON + members, why)


LEAF = root("machinePageLeafWidgetSchema", du(
    "kind",
    _widget("icon", [("icon", opt(WIDGET_ICON))], "icon widget: only its icon is named"),
    _widget("image", [("src", opt(text()))], "image widget: only its source is named"),
    _widget("text", [("text", opt(ANY_TEXT)), ("inheritTypography", opt(FLAG))],
            "text widget: only its text and typography flag are named"),
    _widget("variable-list", [], "variable list widget: its own members are not described"),
    _widget("alarms", [], "alarm widget: its own members are not described"),
    _widget("alarm-history", [], "alarm history widget: its own members are not described"),
    _widget("alarm-configuration", [],
            "alarm configuration widget: its own members are not described"),
    _widget("variable", [
        ("parameterId", opt(text())),
        ("field", opt(FIELD)),
        ("unit", opt(UNIT)),
        ("decimals", opt(DECIMALS)),
        ("numericPresentation", opt(WIDGET_PRESENTATION)),
        ("presentation", opt(text())),
        ("showLabel", opt(FLAG)),
        ("color", opt(unknown())),
        ("shape", opt(unknown())),
        ("minimum", opt(SOURCE)),
        ("maximum", opt(SOURCE)),
        ("increment", opt(SOURCE)),
    ], "variable widget: only the members that composition and checks read are named"),
    _widget("define", [("block", BLOCK)], "Define widget: only its block is named"),
    _widget("function", [("block", FUNCTION_BLOCK), ("children", opt(CHILDREN))],
            "function widget: only its block and children are named"),
    _widget("axis-manual", [("axisId", opt(text()))], "axis manual widget: only its axis is named"),
    _widget("recipe-manager", [("recipeId", opt(text()))],
            "recipe manager widget: only its recipe is named"),
    _widget("recipe-values", [("recipeId", opt(text()))],
            "recipe values widget: only its recipe is named"),
))
CONTAINER_LAYOUT = root("machineContainerLayoutSchema", partial(
    [], "layout of a container widget: not described"))
CONTAINER = root("machinePageContainerWidgetSchema", _widget("container", [
    ("layout", opt(CONTAINER_LAYOUT)),
    ("children", default(CHILDREN, [])),
], "container widget: only its layout and children are named"))
TABS = root("machinePageTabsWidgetSchema", _widget("tabs", [
    ("children", default(CHILDREN, [])),
], "tabs widget: only its children are named"))
INLINE = root("machinePageInlineWidgetSchema", effect(
    "bounded-widget-tree",
    effect("builder-visual-content", union(LEAF, CONTAINER, TABS)),
    phase="preprocess"))

PLACEMENT = root("machineSynopticPlacementSchema", partial([
    ("id", opt(text())),
    ("widget", INLINE),
    ("x", opt(nullable(FINITE))),
    ("y", opt(nullable(FINITE))),
    ("scale", opt(nullable(FINITE))),
], "placement on a synoptic view: only its widget and position are named"))
VIEW = root("machineSynopticViewSchema", partial([
    ("id", text()),
    ("label", opt(ANY_TEXT)),
    ("src", opt(text())),
    ("thumbnailSrc", opt(text())),
    ("width", opt(FINITE)),
    ("height", opt(FINITE)),
    ("backgroundColor", opt(text())),
    ("items", default(arr(PLACEMENT), [])),
], "synoptic view: only its picture and placements are named"))
SYNOPTIC = root("machinePageSynopticWidgetSchema", _widget("synoptic", [
    ("views", default(arr(VIEW), [])),
], "synoptic widget: only its views are named"))
WIDGET = root("machinePageWidgetSchema", effect(
    "bounded-widget-tree", union(INLINE, SYNOPTIC), phase="preprocess"))

HEIGHT = root("machinePageHeightSchema", effect(
    "machine-page-height", union(enum("available", "auto"), builder.MEASURED)))
SECTION_RULE = effect("builder-query-range", partial([
    ("minWidth", opt(number(minimum=0))),
    ("maxWidth", opt(number(minimum=0))),
], "responsive rule of a section: only its width range is named"))
SECTION = root("machinePageSectionSchema", partial([
    ("id", text()),
    ("label", opt(LABEL_TEXT)),
] + ACCESS_FIELDS + [
    ("widgets", default(arr(WIDGET, max_items=1000), [])),
    ("responsive", opt(arr(SECTION_RULE))),
], "section of a layout tab: only its id, label, widgets and responsive rules are named"))
TAB = root("machinePageTabSchema", partial([
    ("id", text()),
    ("label", opt(LABEL_TEXT)),
] + ACCESS_FIELDS + [
    STATE_FIELD,
    ("sections", default(arr(SECTION, max_items=100), [])),
], "tab of a layout page: only its id, label, expressions and sections are named"))
LAYOUT_PAGE = root("machineLayoutPageSchema", partial([
    ("id", text()),
    ("label", opt(LABEL_TEXT)),
    ("icon", opt(WIDGET_ICON)),
    ("height", opt(HEIGHT)),
] + ACCESS_FIELDS + [
    STATE_FIELD,
    ("inputBindings", opt(STATES)),
    ("tabs", default(arr(TAB, max_items=100), [])),
], "layout page: only its id, label, icon, height, expressions and tabs are named"))

# The version-1 page model.
DEFINE_SECTION = root("defineSectionSchema", partial([
    ("id", text()), ("label", opt(ANY_TEXT)), ("blocks", default(arr(BLOCK), [])),
], "section of a Define page: only its id, label and blocks are named"))
DEFINE_PAGE = root("definePageSchema", partial([
    ("id", text()), ("label", opt(ANY_TEXT)), ("sections", default(arr(DEFINE_SECTION), [])),
], "Define page: only its id, label and sections are named"))
FUNCTION_SECTION = root("machineFunctionSectionSchema", partial([
    ("id", text()), ("label", opt(ANY_TEXT)), ("blocks", default(arr(FUNCTION_BLOCK), [])),
], "section of a function page: only its id, label and blocks are named"))
FUNCTION_PAGE = root("machineFunctionPageSchema", partial([
    ("id", text()), ("label", opt(ANY_TEXT)), ("sections", default(arr(FUNCTION_SECTION), [])),
], "function page: only its id, label and sections are named"))
MANUAL_SECTION = root("machineManualSectionSchema", partial([
    ("id", text()), ("label", opt(ANY_TEXT)), ("axisIds", default(arr(text()), [])),
], "section of a manual page: only its id, label and axes are named"))
MANUAL_PAGE = root("machineManualPageSchema", partial([
    ("id", text()), ("label", opt(ANY_TEXT)), ("sections", default(arr(MANUAL_SECTION), [])),
], "manual page: only its id, label and sections are named"))

ASSET = root("machineSynopticAssetSchema", partial([
    ("id", text()),
    ("label", opt(ANY_TEXT)),
    ("src", opt(text())),
    ("thumbnailSrc", opt(text())),
    ("width", opt(FINITE)),
    ("height", opt(FINITE)),
    ("backgroundColor", opt(text())),
], "synoptic picture: only the members a view gives it are named"))

SHORTCUT_ICON = root("machineShortcutIconSchema", WIDGET_ICON)
SHORTCUT = root("machineShortcutSchema", partial([
    ("id", text()),
    ("label", opt(ANY_TEXT)),
    ("icon", opt(SHORTCUT_ICON)),
    ("pulseMs", default(number(integer=True, minimum=50, maximum=10000), 300)),
] + ACCESS_FIELDS + [STATE_FIELD], "shortcut: only its id, label, icon, pulse and expressions "
   "are named"))

TOOLBAR_ICON = root("machineToolbarIconSchema", WIDGET_ICON)
STANDARD_TARGET = root("machineToolbarStandardTargetSchema", enum(
    "overview", "manual", "parameters", "define", "functions", "recipes", "alarms", "history"))


def _tool(kind, members):
    return partial([("kind", lit(kind)), ("id", text())] + members,
                   "toolbar item: only its id and target are named")


TOOLBAR_ITEM = root("machineToolbarItemSchema", du(
    "kind",
    _tool("standard", [("target", STANDARD_TARGET)]),
    _tool("page", [("pageId", text()), ("tabId", opt(text()))]),
    _tool("define-page", [("pageId", text())]),
    _tool("function-page", [("pageId", text())]),
    _tool("manual-page", [("pageId", text())]),
    _tool("synoptic", [("synopticId", text())]),
))

root("machinePageBadgeSchema", partial([], "page badge: not described"))
root("machineWidgetLayoutSizeSchema", partial([], "layout size of a widget: not described"))
root("machineRuntimePanelSchema", partial([], "runtime panel: not described"))
