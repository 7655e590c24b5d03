"""Writes the authoring contract: the JSON document, and a C++ source that embeds it.

    main.py --json OUT.json --cpp OUT.cpp   writes the document and its embedding
    main.py --partial                       lists the objects that are only partly declared
"""

import argparse
import sys

import dsl
import tables
import module  # noqa: F401 (defines every root through the areas it imports)

# The roots the program and the editor know by name; the contract must define exactly these.
ROOT_NAMES = """
alarmDefinitionSchema authPermissionSchema axisArrayBindingSchema builderActionSchema
builderBooleanSchema builderBoxSchema builderComponentDefinitionSchema
builderConditionBindingsSchema builderDocumentSchema builderEventsSchema
builderExpressionSourceSchema builderImageAnchorSchema builderInputSchema builderInputValueSchema
builderLayoutSchema builderLengthSchema builderListReferenceOperandsSchema builderListSourceSchema
builderLocalSourceSchema builderMeasuredLengthSchema builderNumberSchema builderOverrideSchema
builderOverrideValueSchema builderPropertySchema builderQuerySchema builderReferenceSchema
builderResponsiveSchema builderSourceSchema builderSpaceSchema builderStateBindingsSchema
builderStringSchema builderStyleSchema builderTrackSchema commandDefinitionSchema
commandPayloadSchema compiledCommandLimitsSchema compiledInternalVariableSchema
configurationBuilderSchema defineBlockSchema defineFieldSchema definePageSchema
defineSectionSchema graphicalAxisBindingSchema graphicalAxisSchema
graphicalAxisStructureBindingSchema graphicalFieldBindingSchema graphicalParameterSchema
guardedCommandsSchema historyPolicySchema indexedParameterSourceSchema indexedPathSegmentSchema
indexedPathSourceSchema indexedReferenceIndexSchema indexedSourceOperandsSchema
internalInitialValueSchema internalVariableSchema linearizationBindingSchema localeCodeSchema
localizationSchema machineAlarmCatalogEntrySchema machineAlarmConfigurationSchema
machineAlarmOpcuaBindingSchema machineAlarmStorageSchema machineArrayGroupSchema
machineBooleanExpressionSchema machineButtonCommandSourceSchema machineChartLiveSeriesSchema
machineChartReferenceLineSchema machineChartSeriesOptionsSchema machineComponentSchema
machineConfigurationDraftSchema machineConfigurationSchema machineContainerLayoutSchema
machineFunctionBlockSchema machineFunctionPageSchema machineFunctionSectionSchema
machineHistoryDurationRetentionSchema machineHistoryDurationUnitSchema
machineHistoryRetentionSchema machineHistoryStorageSchema machineHmiAxisButtonIconSchema
machineHmiAxisButtonSchema machineHmiAxisButtonsSchema machineHmiAxisCapabilitiesSchema
machineHmiAxisCustomCommandIconSchema machineHmiAxisCustomCommandSchema
machineHmiAxisMovementSchema machineHmiManualCommandsSchema machineHmiManualSchema
machineHmiManualSignalsSchema machineHmiParameterSchema machineHmiSchema machineHmiSensorSchema
machineHmiSynopticItemSchema machineHmiSynopticSchema machineHmiUtilitySchema
machineLayoutPageSchema machineLinearizationSchema machineLoggerDefinitionSchema
machineLoggerDurationUnitSchema machineLoggerStorageSchema machineManualPageSchema
machineManualSectionSchema machineModuleConfigSchema machineModuleDraftConfigSchema
machineNumericValueSourceSchema machineOptionsSchema machinePageBadgeSchema
machinePageContainerWidgetSchema machinePageHeightSchema machinePageInlineWidgetSchema
machinePageLeafWidgetSchema machinePageSectionSchema machinePageSynopticWidgetSchema
machinePageTabSchema machinePageTabsWidgetSchema machinePageWidgetSchema
machineRecipeDefinitionSchema machineRecipeVariableSchema machineRuntimePanelSchema
machineShortcutIconSchema machineShortcutSchema machineSynopticAssetSchema
machineSynopticPlacementSchema machineSynopticViewSchema machineToolbarIconSchema
machineToolbarItemSchema machineToolbarStandardTargetSchema machineValueListColumnSchema
machineValueListRowSchema machineValueListSchema machineWidgetLayoutSizeSchema
numericPresentationSchema opcuaDataTypeSchema pageWidgetIconSchema projectIconIdSchema
projectIconLibrarySchema projectIconNodeSchema projectIconSchema signalDefinitionSchema
signalValueSchema technicalAxisGroupSchema technicalAxisSchema technicalMachineProfileSchema
unresolvedArrayMemberSchema unresolvedVariableSchema variableGroupSchema
variableMemberMetadataSchema variableTypeMemberSchema variableTypeSchema
widgetNumericPresentationSchema
""".split()

# A raw string literal stays well below the length that compilers accept in one piece.
CHUNK = 16000


def embedding(text):
    if ")vo\"" in text:
        raise ValueError("the contract text holds the raw string delimiter")
    chunks = [text[i:i + CHUNK] for i in range(0, len(text), CHUNK)]
    body = "\n".join('    R"vo(%s)vo"' % chunk for chunk in chunks)
    return ("// Generated from core/authoring/engine/contract; do not edit.\n"
            "#include \"core/authoring/engine/builtin.h\"\n\n"
            "namespace authoring {\n\n"
            "namespace {\n\n"
            "constexpr char kContract[] =\n%s;\n\n"
            "}  // namespace\n\n"
            "std::string_view builtinContractText() {\n"
            "  return {kContract, sizeof kContract - 1};\n"
            "}\n\n"
            "}  // namespace authoring\n" % body)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--json")
    parser.add_argument("--cpp")
    parser.add_argument("--partial", action="store_true")
    args = parser.parse_args()
    if args.partial:
        for why in sorted(set(dsl.PARTIAL)):
            print(why)
        return 0
    missing = sorted(set(ROOT_NAMES) - set(dsl.ROOTS))
    extra = sorted(set(dsl.ROOTS) - set(ROOT_NAMES))
    if missing or extra:
        sys.stderr.write("roots missing: %s; roots not known: %s\n" % (missing, extra))
        return 1
    text, _ = dsl.document(tables.tables())
    if args.json:
        with open(args.json, "w", encoding="utf-8", newline="\n") as f:
            f.write(text)
    if args.cpp:
        with open(args.cpp, "w", encoding="utf-8", newline="\n") as f:
            f.write(embedding(text))
    return 0


if __name__ == "__main__":
    sys.exit(main())
