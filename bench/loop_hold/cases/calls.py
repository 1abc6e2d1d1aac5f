"""Rows of one call at the bounds of a call: its text read before any
command runs, whatever the command."""
from case import Case

CALL_BOUND = 16 << 20
MAX_VALUES = 1 << 20

CASES = [
    # {"name":"x..."} is at the call bound.
    Case("get_env_var: one call of 16 MiB", setup="ctx.name = 'x'.repeat(%d);" % (CALL_BOUND - 11),
         work="const r = await settle(inv('get_env_var', {name: ctx.name}));"
              "return r.err !== undefined ? r.err : 'found';"),
    # {"v":[{"k":0},...]}: the dearest values to read, up to the values bound.
    Case("find_port: one call of 524,286 small objects",
         setup="ctx.v = Array.from({length: %d}, () => ({k: 0}));" % (MAX_VALUES // 2 - 2),
         work="const r = await settle(inv('find_port', {v: ctx.v}));"
              "return r.err !== undefined ? r.err : typeof r.ok;"),
]
