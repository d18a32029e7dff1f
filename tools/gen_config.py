#!/usr/bin/env python3
"""Compiles the application configuration (tolvex.json) into C++ at build time.

Anything malformed is a build error, so the running program never meets a bad value.
"""
import argparse
import json
import re
import sys

from cpp_literal import cpp_string

SEMVER = re.compile(
    r"^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)"
    r"(?:-((?:0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*)(?:\.(?:0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*))*))?"
    r"(?:\+([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?$")
IDENTIFIER = re.compile(r"^[A-Za-z][A-Za-z0-9-]*(\.[A-Za-z][A-Za-z0-9-]*)+$")


def fail(message):
    sys.exit(f"tolvex.json: {message}")


def opt(value):
    return "std::nullopt" if value is None else f"std::string({cpp_string(value)})"


def string_list(values):
    return "{" + ", ".join(cpp_string(v) for v in values) + "}"


def expect(obj, key, kind, default=None, required=False):
    if key not in obj:
        if required:
            fail(f"'{key}' is required")
        return default
    value = obj[key]
    if value is None and not required:
        return None
    if not isinstance(value, kind):
        fail(f"'{key}' must be {kind.__name__ if isinstance(kind, type) else kind}")
    return value


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--config", required=True)
    parser.add_argument("--output", required=True)
    args = parser.parse_args()

    with open(args.config, encoding="utf-8") as fh:
        try:
            config = json.load(fh)
        except json.JSONDecodeError as error:
            fail(f"not valid JSON: {error}")

    product_name = expect(config, "productName", str)
    version = expect(config, "version", str)
    identifier = expect(config, "identifier", str, required=True)
    if not IDENTIFIER.match(identifier):
        fail(f"identifier '{identifier}' is not in reverse-domain form")
    semver = SEMVER.match(version or "")
    if not semver:
        fail(f"version '{version}' is not a semantic version")
    windows = expect(config, "windows", list, [])
    for window in windows:
        if not isinstance(window, dict) or not isinstance(window.get("label"), str):
            fail("every window needs a string 'label'")
    security = expect(config, "security", dict, {})
    csp = expect(security, "contentSecurityPolicy", str)
    local_files = expect(security, "localFiles", dict, {})
    capabilities = expect(security, "capabilities", list, [])
    if not all(isinstance(c, str) for c in capabilities):
        fail("capabilities must be identifiers")
    icons = expect(config, "icons", list, [])
    package = expect(config, "package", dict, {})
    components = expect(config, "components", dict, {})

    windows_code = ", ".join(
        f"{{{cpp_string(w['label'])}, {cpp_string(w.get('url', ''))}}}" for w in windows)
    major, minor, patch, pre, build = semver.groups()
    out = f"""// Generated at build time by tools/gen_config.py from app/tolvex.json; do not edit.
#include "shell/config.hpp"

namespace tolvex::config {{

shell::AppConfig app_config() {{
    shell::AppConfig config;
    config.product_name = {opt(product_name)};
    config.version = {opt(version)};
    config.identifier = {cpp_string(identifier)};
    config.windows = {{{windows_code}}};
    config.content_security_policy = {opt(csp)};
    config.remove_shell_policy_adjustments = {str(bool(security.get("removeShellPolicyAdjustments", False))).lower()};
    config.freeze_prototype = {str(bool(security.get("freezePrototype", False))).lower()};
    config.local_files_enabled = {str(bool(local_files.get("enabled", False))).lower()};
    config.local_files_allowed_paths = {string_list(local_files.get("allowedPaths", []))};
    config.isolation = {str(security.get("isolation") is not None).lower()};
    config.capabilities = {string_list(capabilities)};
    config.global_api = {str(bool(config.get("globalApi", True))).lower()};
    config.tray_icon = {str(config.get("trayIcon") is not None).lower()};
    config.frontend_folder = {cpp_string(expect(config, "frontendFolder", str, ""))};
    config.development_url = {opt(expect(config, "developmentUrl", str))};
    config.icons = {string_list(icons)};
    config.component_settings_json = {cpp_string(json.dumps(components, separators=(",", ":")))};
    return config;
}}

shell::PackageInfo package_info() {{
    shell::PackageInfo info;
    info.name = {cpp_string(product_name or package.get("packageName", ""))};
    info.version = shell::SemVer{{{major}u, {minor}u, {patch}u, {cpp_string(pre or "")}, {cpp_string(build or "")}}};
    info.authors = {cpp_string(package.get("authors", ""))};
    info.description = {cpp_string(package.get("description", ""))};
    info.package_name = {cpp_string(package.get("packageName", ""))};
    return info;
}}

}}  // namespace tolvex::config
"""
    try:
        with open(args.output, encoding="utf-8") as fh:
            if fh.read() == out:
                return
    except FileNotFoundError:
        pass
    with open(args.output, "w", encoding="utf-8") as fh:
        fh.write(out)


main()
