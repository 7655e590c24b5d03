"""Recipes of a configuration."""

from dsl import arr, opt, partial, root, text

VARIABLE = root("machineRecipeVariableSchema", partial([
    ("id", text()),
], "recipe variable: only its id is named"))
RECIPE = root("machineRecipeDefinitionSchema", partial([
    ("id", text()),
    ("variables", opt(arr(VARIABLE))),
], "recipe: only its id and variables are named"))
