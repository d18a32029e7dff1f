#!/usr/bin/env python3
"""Resolves the capability grants in force into the grant table compiled into the program.

A grant naming an unknown permission set, a window pattern or URL pattern the shell cannot read,
or a grant that is not there, stops the build with a message saying which file and why.
"""
import argparse
import json
import pathlib
import re
import sys

MODULE_ORDER = ["app", "event", "image", "menu", "path", "resources", "tray", "webview", "window",
                "opener"]
LABEL = re.compile(r"^[A-Za-z0-9_*-]+$")
# Literal text and "*" per component; no groups, named parts, modifiers or escapes.
URL_PATTERN = re.compile(r"^[A-Za-z0-9+.*-]+://([^/?#@:(){}+\\]+(:[^/?#@:(){}+\\]*)?@)?"
                         r"(\[[0-9A-Fa-f:.*]+\]|[^/?#@:(){}+\\\[\]]+)(:[0-9*]+)?"
                         r"(/[^?#(){}+\\:]*)?(\?[^#(){}+\\:]*)?(#[^(){}+\\:]*)?$")


def fail(where, message):
    sys.exit(f"{where}: {message}")


ORIGIN_PLACEHOLDER = "${TOLVEX_PRODUCTION_ORIGIN}"


def cpp(text):
    return json.dumps(text, ensure_ascii=True)


def pattern_code(url):
    """The C++ expression of a URL pattern. The production origin is read at run time (the
    `origin` of the generated function), so that this source is the same in every build tree."""
    if ORIGIN_PLACEHOLDER not in url:
        return cpp(url)
    pieces = []
    for i, part in enumerate(url.split(ORIGIN_PLACEHOLDER)):
        if i:
            pieces.append("origin")
        if part:
            pieces.append(cpp(part) if pieces else f"std::string({cpp(part)})")
    return " + ".join(pieces)


def load_json(path):
    try:
        with open(path, encoding="utf-8") as fh:
            return json.load(fh)
    except (OSError, json.JSONDecodeError) as error:
        fail(path, f"cannot be read: {error}")


def load_catalogue(folder):
    catalogue = {}
    for module in MODULE_ORDER:
        doc = load_json(folder / f"{module}.json")
        catalogue[module] = doc
    return catalogue


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--config", required=True, help="tolvex.json (its capabilities in force)")
    parser.add_argument("--capabilities", required=True, type=pathlib.Path)
    parser.add_argument("--permissions", required=True, type=pathlib.Path)
    parser.add_argument("--origin", required=True)
    parser.add_argument("--output", required=True)
    args = parser.parse_args()

    catalogue = load_catalogue(args.permissions)
    in_force = load_json(args.config).get("security", {}).get("capabilities", [])

    allowed = {}        # "module.op" -> [entry]
    component_scopes = {}
    for identifier in in_force:
        path = args.capabilities / f"{identifier}.json"
        if not path.exists():
            fail(args.config, f"capability '{identifier}' has no file {path}")
        grant = load_json(path)
        where = str(path)
        if grant.get("identifier") != identifier:
            fail(where, f"identifier must be '{identifier}'")
        windows = grant.get("windows", [])
        webviews = grant.get("webviews", [])
        for label in windows + webviews:
            if not isinstance(label, str) or not LABEL.match(label):
                fail(where, f"window or web-view pattern {label!r} cannot be read")
        contexts = []
        if grant.get("local", True):
            contexts.append(None)
        for url in grant.get("remote", {}).get("urls", []):
            # Checked with this build's origin; written with the origin left to run time.
            resolved = url.replace(ORIGIN_PLACEHOLDER, args.origin)
            if not URL_PATTERN.match(resolved):
                fail(where, f"URL pattern {resolved!r} cannot be read")
            contexts.append(url)
        for permission in grant.get("permissions", []):
            module, _, set_name = permission.partition(":")
            if module not in catalogue or set_name not in catalogue[module]["sets"]:
                fail(where, f"unknown permission set '{permission}'")
            permission_set = catalogue[module]["sets"][set_name]
            for operation in permission_set["operations"]:
                if operation not in catalogue[module]["operations"]:
                    fail(where, f"'{permission}' names unknown operation {module}.{operation}")
                for context in contexts:
                    allowed.setdefault(f"{module}.{operation}", []).append((context, windows, webviews))
            scope = permission_set.get("scope")
            if scope:
                target = component_scopes.setdefault(module, {"allow": [], "deny": []})
                target["allow"] += [entry["url"] for entry in scope.get("allow", [])]
                target["deny"] += [entry["url"] for entry in scope.get("deny", [])]

    def entry_code(context, windows, webviews):
        context_code = "{true, {}}" if context is None else f"{{false, {pattern_code(context)}}}"
        return (f"{{{context_code}, {{{', '.join(cpp(w) for w in windows)}}}, "
                f"{{{', '.join(cpp(w) for w in webviews)}}}, std::nullopt}}")

    lines = []
    for module in MODULE_ORDER:
        for operation in catalogue[module]["operations"]:
            name = f"{module}.{operation}"
            if name in allowed:
                entries = ",\n         ".join(entry_code(*e) for e in allowed[name])
                lines.append(f"        {{{cpp(name)},\n         {{{entries}}}}},")
    scopes = []
    for module, scope in component_scopes.items():
        allow = ", ".join(cpp(u) for u in scope["allow"])
        deny = ", ".join(cpp(u) for u in scope["deny"])
        scopes.append(f"    table.component_scopes[{cpp(module)}] = shell::acl::Scope{{{{{allow}}}, {{{deny}}}}};")
    catalogue_names = ", ".join(cpp(f"{m}.{op}") for m in MODULE_ORDER
                                for op in catalogue[m]["operations"])
    body = "\n".join(lines)
    scope_body = "\n".join(scopes)
    out = f"""// Generated at build time by tools/resolve_grants.py from app/capabilities; do not edit.
#include <string>
#include <string_view>
#include <vector>

#include "desktop/config.hpp"
#include "shell/acl.hpp"

namespace tolvex::config {{

shell::acl::GrantTable grant_table() {{
    [[maybe_unused]] const std::string origin(production_origin());
    shell::acl::GrantTable table;
    table.allowed = {{
{body}
    }};
{scope_body}
    return table;
}}

// Every operation of the shell's catalogue, allowed or not.
const std::vector<std::string_view>& operation_catalogue() {{
    static const std::vector<std::string_view> names = {{{catalogue_names}}};
    return names;
}}

}}  // namespace tolvex::config
"""
    output = pathlib.Path(args.output)
    if not output.exists() or output.read_text() != out:
        output.write_text(out)


main()
