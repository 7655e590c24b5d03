// The services that graphical composition and the page builder call, on one include: the contract
// engine and its shared JSON rules, the draft context, the configuration check and the expanded
// parameter list, the draft reference walk, indexed references and value lists, the page
// builder's expansion, bindings and event check, the Internal state leaves, machine expressions,
// numeric formats and the project document copy.
//
//   contract engine     loadContract, contract::parseRoot, Parse, refineWithContext,
//                       refineModuleWithContext, refineHMI, CompileGraphicalWithResources,
//                       validateCatalogListSourceWithContext
//   shared JSON rules   cloneJSON, numeric, trimText, unique, constantRange, constantValue,
//                       numericSource, builderVisual, widgetChildren, boundedWidgetTree
//   draft context       validationContext and its operations, draftCatalog, strictUnresolved,
//                       expectationCompatible, expectationMemberShape,
//                       explicitlyExcludedDraftReference
//   configuration       refineConfigurationWithContext, configurationCheck (memberMetadata,
//                       function), variableGroupIDs, expandedConfigParameters,
//                       expandedParametersWithMetadataIdentity, variableMemberWritable
//   presentation        mergeNumericPresentation, numericDisplayOverrides, coordinateOverrides,
//                       linearRoleOverrides, bindingNumericPresentation, presentationDecimals,
//                       widgetDisplayPresentation, effectiveMemberMetadata(Overlay)
//   Internal variables  internalParameterLeaves, expandedInternalParameters,
//                       internalConfigurationShapes, compileInternalShapes
//   draft walk          validateDraftReferences, indexedAnalysis, findIndexedMember
//   indexed and lists   lowerListVariableAuthoring, lowerIndexedAuthoring,
//                       prepareResourceSelections, finalizeResourceSelections,
//                       resourceSelectionPlan, resourceSelection, nestedLookupParameters,
//                       indexedDefinitions, listSelectorExpression, compileListLookupAuthoring,
//                       indexedArrayIndex
//   indexed analysis    indexedKey, indexedPathKey, indexedSources, indexedPayload,
//                       indexedCommand, analyzeIndexedPathWithContext, indexedAnalysis cases
//   page builder        expandBuilderComponentsDetached, resolveBuilderTimeFields,
//                       resolveBuilderConditionBindings, validateBuilderEvents,
//                       assignBuilderBindingInConfig, ownBuilderWidget, applyBuilderOverride,
//                       overrideScope, componentVariableTargetSupported, builderBindablePath
//   elsewhere           machineexpr::Analyze, numeric::ParseFormat, numeric::ParseScaling,
//                       internalstate::ValidInitial, Tokens, StorageID, JSON, Leaves,
//                       projectdoc::Clone
#pragma once

#include "core/authoring/builder/builder.h"
#include "core/authoring/builder/builderbindings.h"
#include "core/authoring/builder/builderevents.h"
#include "core/authoring/builder/builderexpansion.h"
#include "core/authoring/builder/builderoverrides.h"
#include "core/authoring/configuration/configurationcheck.h"
#include "core/authoring/configuration/draftreferences.h"
#include "core/authoring/configuration/expandedparameters.h"
#include "core/authoring/configuration/indexedanalysis.h"
#include "core/authoring/configuration/internalvariables.h"
#include "core/authoring/configuration/listsource.h"
#include "core/authoring/configuration/membermetadata.h"
#include "core/authoring/draft/draftwalk.h"
#include "core/authoring/engine/context.h"
#include "core/authoring/engine/contract.h"
#include "core/authoring/engine/effects.h"
#include "core/authoring/engine/issue.h"
#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/paths.h"
#include "core/authoring/engine/validators.h"
#include "core/authoring/engine/widgets.h"
#include "core/authoring/icons.h"
#include "core/authoring/module/draftmode.h"
#include "core/authoring/module/hmi.h"
#include "core/authoring/module/module.h"
#include "core/authoring/module/numericpresentation.h"
#include "core/authoring/module/referencechecks.h"
#include "core/authoring/references/indexedreferences.h"
#include "core/authoring/references/listlookups.h"
#include "core/authoring/references/runtimelowering.h"
#include "core/internalstate/leaves.h"
#include "core/internalstate/path.h"
#include "core/internalstate/value.h"
#include "core/machineexpr/analyze.h"
#include "core/numeric/format.h"
#include "core/numeric/scaling.h"
#include "core/projectdoc/value.h"
