"""A wine prefix of a test's own, under one Xvfb, for tests that drive several Windows programs.

Every wine step of a test runs in the same temporary WINEPREFIX and HOME and under the same X
display; at the end the prefix's own wineserver is stopped (never any other) and the folder goes.
"""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

RUNTIME_GUID = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
CLIENTS_KEY = "Software\\Microsoft\\EdgeUpdate\\Clients\\" + RUNTIME_GUID
CLIENT_STATE_KEY = "Software\\Microsoft\\EdgeUpdate\\ClientState\\" + RUNTIME_GUID


def ensure_xvfb():
    """Runs this script again under its own Xvfb unless that has been done already."""
    if os.environ.get("TOLVEX_WV2_XVFB") == "1":
        return
    env = dict(os.environ, TOLVEX_WV2_XVFB="1")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    # Different start numbers keep two tests that start together off the same display.
    command = ["xvfb-run", "-a", "-n", str(100 + random.randrange(800)),
               sys.executable, os.path.abspath(sys.argv[0])] + sys.argv[1:]
    os.execvpe("xvfb-run", command, env)


def windows_path(path):
    """The path as a wine program names it: the Unix root is drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Failure(Exception):
    pass


class Checks:
    """Collects failed expectations, so that one run reports all of them."""

    def __init__(self):
        self.failures = []

    def expect(self, condition, what):
        if not condition:
            self.failures.append(what)
            print("FAIL " + what, flush=True)
        return condition

    def finish(self, context=""):
        if self.failures:
            if context:
                print(context)
            sys.exit(1)
        print("all expectations held")


class WinePrefix:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="tolvex-wv2-")
        self.prefix = os.path.join(self.root, "prefix")
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.home)
        self.env = dict(os.environ, WINEPREFIX=self.prefix, HOME=self.home,
                        WINEDLLOVERRIDES="mscoree,mshtml=", WINEDEBUG="-all")
        self.started = []
        try:
            self._make()
            # One wineserver for all the steps, instead of one started (and waited for) per step.
            # It detaches from us, so it must not hold our pipes.
            subprocess.run(["wineserver", "-p"], env=self.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        except BaseException:
            self.close()
            raise

    def _make(self):
        template = os.environ.get("TOLVEX_WINE_TEMPLATE", "")
        if template and os.path.isfile(os.path.join(template, "complete")):
            self._copy_template(template)
        else:
            self.run(["wineboot", "-i"], timeout=240)
            self.run(["wineserver", "-w"], timeout=60)

    def _copy_template(self, template):
        source = os.path.join(template, "prefix")
        os.makedirs(os.path.join(self.prefix, "drive_c"))
        for name in os.listdir(source):
            if name == "drive_c" or name.startswith("wineserver"):
                continue
            path = os.path.join(source, name)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.copytree(path, os.path.join(self.prefix, name), symlinks=True)
            else:
                shutil.copy2(path, os.path.join(self.prefix, name), follow_symlinks=False)
        for name in os.listdir(os.path.join(source, "drive_c")):
            path = os.path.join(source, "drive_c", name)
            target = os.path.join(self.prefix, "drive_c", name)
            # wine only reads the Windows folder's DLLs: hard links are enough there.
            copy = os.link if name == "windows" else shutil.copy2
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.copytree(path, target, symlinks=True, copy_function=copy)
            else:
                shutil.copy2(path, target, follow_symlinks=False)
        # The user folders that wine links into HOME point at this test's HOME.
        users = os.path.join(self.prefix, "drive_c", "users")
        template_home = os.path.join(template, "home")
        for user in os.listdir(users):
            folder = os.path.join(users, user)
            if not os.path.isdir(folder) or os.path.islink(folder):
                continue
            for entry in os.listdir(folder):
                link = os.path.join(folder, entry)
                if not os.path.islink(link):
                    continue
                target = os.readlink(link)
                if target.startswith(template_home):
                    os.unlink(link)
                    os.symlink(self.home + target[len(template_home):], link)

    def run(self, command, timeout=120, check=True, env=None):
        # Output goes through files: wine's background programs inherit the handles and outlive
        # the command, so a pipe would not see its end.
        with tempfile.TemporaryFile(dir=self.root) as out, \
                tempfile.TemporaryFile(dir=self.root) as err:
            process = subprocess.Popen(command, env=env or self.env, stdin=subprocess.DEVNULL,
                                       stdout=out, stderr=err)
            try:
                returncode = process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
                raise Failure("%s did not end within %d s" % (" ".join(command), timeout))
            out.seek(0)
            err.seek(0)
            result = subprocess.CompletedProcess(
                command, returncode, out.read().decode("utf-8", "replace"),
                err.read().decode("utf-8", "replace"))
        if check and result.returncode != 0:
            raise Failure("%s failed with %d: %s%s" % (" ".join(command), result.returncode,
                                                      result.stdout, result.stderr))
        return result

    def wine(self, args, timeout=120, check=True, env=None):
        return self.run(["wine"] + args, timeout=timeout, check=check, env=env)

    def start(self, args, stdout, stderr, env):
        process = subprocess.Popen(["wine"] + args, env=env, stdout=stdout, stderr=stderr,
                                   stdin=subprocess.DEVNULL)
        self.started.append(process)
        return process

    def import_registry(self, lines):
        """Applies a registry file's lines (regedit's format) in one step."""
        path = os.path.join(self.root, "import-%d.reg" % len(os.listdir(self.root)))
        with open(path, "w", encoding="utf-16") as f:
            f.write("Windows Registry Editor Version 5.00\r\n\r\n")
            f.write("\r\n".join(lines) + "\r\n")
        self.wine(["regedit", "/S", windows_path(path)])

    def reg_add(self, key, name, value, view32=False):
        command = ["reg", "add", key, "/v", name, "/t", "REG_SZ", "/d", value, "/f"]
        if view32:
            command.append("/reg:32")
        self.wine(command)

    def close(self):
        for process in self.started:
            if process.poll() is None:
                process.kill()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    pass
        # Only this prefix's wineserver, with everything it still runs.
        subprocess.run(["wineserver", "-k"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        # wine finds a prefix's server by the folder's device and inode, which the next new
        # folder often reuses: the folder goes only once its server has gone.
        try:
            subprocess.run(["wineserver", "-w"], env=self.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        except subprocess.TimeoutExpired:
            pass
        shutil.rmtree(self.root, ignore_errors=True)


def reg_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def runtime_registration(runtime_folder, version="120.0.2210.91"):
    """Registry lines that register a runtime folder as the installed engine. Its installer is a
    32-bit program, so it writes to the 32-bit view of HKLM, which is Wow6432Node for us."""
    root = "HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\"
    relative = len("Software\\")
    return ["[%s%s]" % (root, CLIENTS_KEY[relative:]), '"pv"=' + reg_string(version), "",
            "[%s%s]" % (root, CLIENT_STATE_KEY[relative:]),
            '"EBWebView"=' + reg_string(windows_path(runtime_folder)), ""]


def browser_registration(recorder):
    """Registry lines that send wine's hand-over of addresses to a recorder program."""
    return ["[HKEY_CURRENT_USER\\Software\\Wine\\WineBrowser]",
            '"Browsers"=' + reg_string(recorder), '"Mailers"=' + reg_string(recorder), ""]


def wait_for(predicate, timeout, interval=0.2):
    """Polls `predicate` until it gives a true value or `timeout` seconds have passed."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""
