"""Rows of the menu group at its bounds: the largest bar shown in one window,
in place of another as large, over many windows, as a context menu, listed,
a bar of the most accelerators and one of the largest icons; what a bar over
many windows keeps."""
from case import Case, png_1bit

WINDOW = "<!doctype html><title>window</title><p>a window"


def bar(n, name="bar"):
    """ctx.<name>: a menu of n items, its submenu ctx.<name>Sub holding n - 1."""
    return f"[ctx.{name}, ctx.{name}Sub] = await bigMenu({n - 1}, {{text: 'item'}});"


CASES = [
    Case("menu set_as_window_menu: 5,000 items",
         setup=bar(5000),
         work="return settle(inv('plugin:menu|set_as_window_menu', {rid: ctx.bar}));"),
    Case("menu set_as_window_menu: 5,000 items in place of 5,000 shown",
         setup=bar(5000) + bar(5000, "other") +
         "await inv('plugin:menu|set_as_window_menu', {rid: ctx.other});",
         work="return settle(inv('plugin:menu|set_as_window_menu', {rid: ctx.bar}));"),
    Case("menu set_as_app_menu: 1,000 items over 5 windows",
         setup=bar(1000) + "await addWindows(4, 'window.html');",
         work="return settle(inv('plugin:menu|set_as_app_menu', {rid: ctx.bar}));",
         files={"window.html": WINDOW}, memory=True),
    Case("menu set_as_app_menu: 151 items over 33 windows",
         setup=bar(151) + "await addWindows(32, 'window.html');",
         work="return settle(inv('plugin:menu|set_as_app_menu', {rid: ctx.bar}));",
         files={"window.html": WINDOW}, memory=True),
    Case("menu set_as_app_menu: 5,000 items over 33 windows (refused)",
         setup=bar(5000) + "await addWindows(32, 'window.html');",
         work="return settle(inv('plugin:menu|set_as_app_menu', {rid: ctx.bar}));",
         files={"window.html": WINDOW}, memory=True),
    Case("menu popup: 5,000 items",
         setup=bar(5000),
         work="return settle(inv('plugin:menu|popup', {rid: ctx.bar, position: {x: 10, y: 10}}));"),
    Case("menu items: 4,999 in one submenu",
         setup=bar(5000),
         work="return (await inv('plugin:menu|items', {rid: ctx.barSub})).length;"),
    Case("menu set_as_window_menu: 1,000 accelerators",
         setup="const keys = (await inv('plugin:menu|new', {kind: 'submenu', options:"
               " {text: 'Keys', items: await items(1000, {text: 'k', accelerator: 'Ctrl+Alt+K'})}}))[0];"
               "ctx.bar = (await inv('plugin:menu|new', {kind: 'menu', options: {items: [keys]}}))[0];",
         work="return settle(inv('plugin:menu|set_as_window_menu', {rid: ctx.bar}));"),
    Case("menu set_as_window_menu: 5,000 icon items of an 8192 x 8192 image",
         setup="const icon = await inv('plugin:image|from_bytes', await file('big.png'));"
               "const sub = (await inv('plugin:menu|new', {kind: 'submenu', options: {text: 'Icons'}}))[0];"
               "await inv('plugin:menu|append', {rid: sub, items: await items(4999, {text: 'i', icon}, 'icon')});"
               "ctx.bar = (await inv('plugin:menu|new', {kind: 'menu', options: {items: [sub]}}))[0];",
         work="return settle(inv('plugin:menu|set_as_window_menu', {rid: ctx.bar}));",
         files={"big.png": png_1bit(8192, 8192)}, timeout=300),
]
