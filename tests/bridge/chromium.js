// What the headless Chromium runners share: the pinned driver, the browser's flags and launch,
// the tally of cases, and evaluation over the DevTools protocol.
"use strict";

const fs = require("fs");
const os = require("os");
const path = require("path");
const { installFromLock } = require("../support/npm_lock.js");

const kChromiumFlags = [
    "--headless",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--dns-prefetch-disable",
    // Nothing but the loopback test servers resolves, whatever the page tries.
    "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
];

// `--name value` pairs, names in camel case; `required` must all be given.
function parseArguments(argv, defaults, required) {
    const options = Object.assign({}, defaults);
    for (let i = 2; i + 1 < argv.length; i += 2) {
        const name = argv[i].replace(/^--/, "").replace(/-(.)/g, (_, c) => c.toUpperCase());
        options[name] = argv[i + 1];
    }
    for (const name of required) {
        if (!options[name]) {
            throw new Error("missing --" + name.replace(/[A-Z]/g, (c) => "-" + c.toLowerCase()));
        }
    }
    return options;
}

// Installs the pinned driver into `where` unless the install there was made from this very lock.
function loadDriver(where) {
    return require(path.join(installFromLock(__dirname, where), "playwright-core"));
}

// Starts Debian's Chromium on a new empty profile. The sandbox needs an unprivileged user, so it
// is turned off only when the tests run as root. Gives {context, close}.
async function launch(driver, executablePath) {
    const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), "tolvex-bridge-chromium-"));
    const asRoot = typeof process.getuid === "function" && process.getuid() === 0;
    let context;
    try {
        context = await driver.chromium.launchPersistentContext(userDataDir, {
            executablePath,
            headless: true,
            chromiumSandbox: !asRoot,
            args: asRoot ? kChromiumFlags.concat(["--no-sandbox"]) : kChromiumFlags,
            timeout: 60000,
        });
    } catch (error) {
        fs.rmSync(userDataDir, { recursive: true, force: true });
        throw error;
    }
    return {
        context,
        async close() {
            try {
                await context.close();
            } finally {
                fs.rmSync(userDataDir, { recursive: true, force: true });
            }
        },
    };
}

function listed(items) {
    return items.length ? ": " + items.join(" ") : "";
}

class Tally {
    constructor() {
        this.passed = 0;
        this.failed = 0;
    }

    report(ok, line) {
        console.log((ok ? "ok - " : "FAIL - ") + line);
        if (ok) {
            this.passed += 1;
        } else {
            this.failed += 1;
        }
    }

    // `checks` are [holds, message] pairs; the case fails with the messages of those that do not.
    check(name, checks) {
        const problems = checks.filter(([holds]) => !holds).map(([, message]) => message);
        const detail = problems.length ? ": " + problems.join("; ") : "";
        this.report(problems.length === 0, name + detail);
    }

    exitCode() {
        console.log(this.passed + " passed, " + this.failed + " failed");
        return this.failed === 0 && this.passed > 0 ? 0 : 1;
    }
}

// Evaluates a classic script over the protocol, in `contextId` or the top document's main world;
// gives the value, or throws the page's exception text.
async function evaluate(cdp, expression, awaitPromise, contextId) {
    const request = { expression, awaitPromise: Boolean(awaitPromise), returnByValue: true };
    if (contextId !== undefined) {
        request.contextId = contextId;
    }
    const reply = await cdp.send("Runtime.evaluate", request);
    if (reply.exceptionDetails) {
        const details = reply.exceptionDetails;
        throw new Error((details.exception && details.exception.description) || details.text);
    }
    return reply.result.value;
}

// Runs `main` under a watchdog and sets the exit code from what it gives.
function runMain(main, timeoutMs) {
    const watchdog = setTimeout(() => {
        console.error("FAIL - timed out after " + timeoutMs / 1000 + " s");
        process.exit(1);
    }, timeoutMs);
    main().then(
        (code) => {
            clearTimeout(watchdog);
            process.exitCode = code;
        },
        (error) => {
            clearTimeout(watchdog);
            console.error("FAIL - " + (error && error.stack ? error.stack : error));
            process.exitCode = 1;
        }
    );
}

module.exports = { parseArguments, loadDriver, launch, listed, Tally, evaluate, runMain };
