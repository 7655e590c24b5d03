"""Builders of contract nodes and the writer of the contract document.

A node is a Python object; a node used in several places is written once and referenced by
id. Ids are given in order of first definition, depth first from the roots in name order.
"""

import json

ROOTS = {}  # root name to node
PARTIAL = []  # what each object that lets undeclared members through leaves undeclared


class Node:
    def __init__(self, kind, schema=None, **plan):
        self.kind = kind
        self.schema = schema or {}
        self.plan = plan


def root(name, node):
    """Registers `node` as the root `name` and returns it."""
    if name in ROOTS:
        raise ValueError("root defined twice: " + name)
    ROOTS[name] = node
    return node


class Ref(Node):
    """A node that stands for a root defined elsewhere (or later): written as a lazy node."""

    def __init__(self, name):
        super().__init__("ZodLazy")
        self.target = name


def ref(name):
    return Ref(name)


# Leaf kinds.
def text(*checks):
    return Node("ZodString", {"type": "string"}, checks=list(checks))


def trim():
    return {"kind": "trim"}


def min_len(n):
    return {"kind": "min", "value": n}


def max_len(n):
    return {"kind": "max", "value": n}


def regex(p):
    return {"kind": "regex", "pattern": p}


def label(lo=1, hi=160):
    """A trimmed text of `lo` to `hi` units."""
    return text(trim(), min_len(lo), max_len(hi))


def number(integer=False, minimum=None, maximum=None, gt=None, lt=None):
    schema = {"type": "integer" if integer else "number"}
    for key, value in (("minimum", minimum), ("maximum", maximum), ("exclusiveMinimum", gt),
                       ("exclusiveMaximum", lt)):
        if value is not None:
            schema[key] = value
    return Node("ZodNumber", schema)


def boolean():
    return Node("ZodBoolean", {"type": "boolean"})


def null():
    return Node("ZodNull", {"type": "null"})


def lit(value):
    return Node("ZodLiteral", {"const": value})


def enum(*values):
    return Node("ZodEnum", {"enum": list(values)})


def unknown():
    return Node("ZodUnknown")


# Composite kinds.
# Members whose names the reference walk of a configuration looks for.
REFERENCE_MEMBERS = ("parameterId", "expression", "visibilityExpression", "enableExpression",
                     "stateExpression", "variables")
_ANY = Node("ZodOptional", inner=Node("ZodUnknown"))


def obj(fields, unknown="strip", catchall=None, partial=None):
    """An object of `fields` (a list of (name, node) in parsing order).

    `partial` says why the object is only partly declared: such an object keeps undeclared
    members ("passthrough") and is listed, so that a later change can declare the rest.
    """
    if partial is not None:
        unknown = "passthrough"
    elif unknown == "passthrough":
        raise ValueError("a passthrough object needs the reason it is partial")
    names = [name for name, _ in fields]
    if len(set(names)) != len(names):
        raise ValueError("member declared twice: " + ", ".join(names))
    if partial is not None:
        PARTIAL.append(partial)
        # The reference walk of a configuration visits declared members only: a partly declared
        # object also declares, as any value, the members that carry variable references.
        fields = list(fields) + [(name, _ANY) for name in REFERENCE_MEMBERS if name not in names]
    return Node("ZodObject", unknown=unknown, fields=list(fields), catchall=catchall)


def strict(fields):
    return obj(fields, unknown="strict")


def partial(fields, why):
    return obj(fields, partial=why)


def arr(inner, min_items=None, max_items=None):
    n = Node("ZodArray", {"type": "array"}, inner=inner)
    if min_items is not None:
        n.schema["minItems"] = min_items
    if max_items is not None:
        n.schema["maxItems"] = max_items
    return n


def rec(key, inner):
    return Node("ZodRecord", {"type": "object"}, key=key, inner=inner)


def union(*options):
    return Node("ZodUnion", options=list(options))


def du(discriminator, *options):
    """A discriminated union: each option is an object whose `discriminator` member is a literal."""
    return Node("ZodDiscriminatedUnion", discriminator=discriminator, options=list(options))


def opt(inner):
    return Node("ZodOptional", inner=inner)


def nullable(inner):
    return Node("ZodNullable", inner=inner)


def default(inner, value):
    return Node("ZodDefault", inner=inner, default=value)


def effect(name, inner, phase="refinement"):
    return Node("ZodEffects", inner=inner, effect=name, phase=phase)


def lazy(inner):
    return Node("ZodLazy", inner=inner)


# Writing.
LEAVES = ("ZodString", "ZodNumber", "ZodBoolean", "ZodNull", "ZodLiteral", "ZodEnum", "ZodUnknown")


class Writer:
    def __init__(self):
        self.ids = {}  # id(node) to node id
        self.defs = {}
        self.effects = set()
        self.nodes = []  # keeps every written node alive, so that id() stays unique
        self.leaves = {}  # the text of each leaf node written, to its id

    def id_of(self, n):
        key = id(n)
        if key in self.ids:
            return self.ids[key]
        if n.kind in LEAVES:
            # Equal leaves are one node, however often the areas wrote them.
            text = json.dumps(self.write(n), sort_keys=True)
            if text in self.leaves:
                self.ids[key] = self.leaves[text]
                self.nodes.append(n)
                return self.leaves[text]
        nid = "s%d" % len(self.defs)
        self.ids[key] = nid
        self.nodes.append(n)
        self.defs[nid] = None  # reserves the place: ids follow the order of first definition
        self.defs[nid] = self.write(n)
        if n.kind in LEAVES:
            self.leaves[json.dumps(self.defs[nid], sort_keys=True)] = nid
        return nid

    def ref(self, n):
        return {"$ref": "#/$defs/" + self.id_of(n)}

    def write(self, n):
        plan = {"kind": n.kind}
        out = dict(n.schema)
        p = n.plan
        if isinstance(n, Ref):
            target = ROOTS.get(n.target)
            if target is None:
                raise ValueError("no root named " + n.target)
            inner = self.id_of(target)
            plan["inner"] = inner
            out["$ref"] = "#/$defs/" + inner
        elif n.kind == "ZodObject":
            fields = p["fields"]
            refs = [(name, self.ref(inner)) for name, inner in fields]
            plan["unknown"] = p["unknown"]
            if p["catchall"] is not None:
                plan["catchall"] = self.id_of(p["catchall"])
            plan["fields"] = {name: r["$ref"].rsplit("/", 1)[1] for name, r in sorted(refs)}
            plan["order"] = [name for name, _ in fields]
            out = {"type": "object", "properties": dict(refs)}
            if p["catchall"] is not None:
                out["additionalProperties"] = {"$ref": "#/$defs/" + plan["catchall"]}
            elif p["unknown"] != "passthrough":
                out["additionalProperties"] = False
        elif n.kind in ("ZodArray", "ZodRecord"):
            if n.kind == "ZodRecord":
                plan["key"] = self.id_of(p["key"])
            r = self.ref(p["inner"])
            plan["inner"] = r["$ref"].rsplit("/", 1)[1]
            out["items" if n.kind == "ZodArray" else "additionalProperties"] = r
        elif n.kind == "ZodString":
            plan["checks"] = p["checks"]
        elif n.kind in ("ZodUnion", "ZodDiscriminatedUnion"):
            refs = [self.ref(o) for o in p["options"]]
            plan["options"] = [r["$ref"].rsplit("/", 1)[1] for r in refs]
            if n.kind == "ZodDiscriminatedUnion":
                plan["discriminator"] = p["discriminator"]
                plan["variants"] = self.variants(n, plan["options"])
            out["anyOf"] = refs
        elif n.kind in ("ZodOptional", "ZodDefault", "ZodEffects", "ZodLazy", "ZodNullable"):
            r = self.ref(p["inner"])
            plan["inner"] = r["$ref"].rsplit("/", 1)[1]
            if n.kind == "ZodEffects":
                plan["effect"] = p["effect"]
                plan["phase"] = p["phase"]
                self.effects.add(p["effect"])
            if n.kind == "ZodDefault":
                plan["default"] = p["default"]
            if n.kind == "ZodNullable":
                out["anyOf"] = [{"type": "null"}, r]
            else:
                out["$ref"] = r["$ref"]
        out["x-vorn"] = plan
        return out

    def variants(self, n, option_ids):
        variants = {}
        for option, oid in zip(n.plan["options"], option_ids):
            fields = dict(option.plan.get("fields", []))
            member = fields.get(n.plan["discriminator"])
            if option.kind != "ZodObject" or member is None or member.kind != "ZodLiteral":
                raise ValueError("variant without a literal " + n.plan["discriminator"])
            value = member.schema["const"]
            if value in variants:
                raise ValueError("variant given twice: %s" % value)
            variants[value] = oid
        return dict(sorted(variants.items()))


def document(tables):
    """The contract document as JSON text: two-space indentation and a final line feed."""
    w = Writer()
    roots = {}
    for name in sorted(ROOTS):
        roots[name] = w.id_of(ROOTS[name])
    doc = {
        "$schema": "https://json-schema.org/draft/2020-12/schema",
        "x-vorn-format": 1,
        "roots": roots,
        "effects": sorted(w.effects),
        "tables": tables,
        "$defs": w.defs,
    }
    return json.dumps(doc, indent=2, ensure_ascii=False) + "\n", w
