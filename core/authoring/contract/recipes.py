"""Recipes of a configuration."""

from common import ANY_TEXT
from dsl import arr, opt, partial, root, text

VARIABLE = root("machineRecipeVariableSchema", partial([
    ("id", text()),
    ("label", opt(ANY_TEXT)),
], "recipe variable: only its id and label are named"))
RECIPE = root("machineRecipeDefinitionSchema", partial([
    ("id", text()),
    ("label", opt(ANY_TEXT)),
    ("variables", opt(arr(VARIABLE))),
], "recipe: only its id, label and variables are named"))
