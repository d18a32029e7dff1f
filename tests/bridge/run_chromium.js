// Runs the desktop bridge script and the shared in-page cases (harness.js) in headless Chromium.
//
//   node run_chromium.js --bridge <bridge.js> --version <text> --npm-dir <dir> [--chromium <path>]
//
// The driver comes from package-lock.json, installed into --npm-dir with `npm ci` when that
// directory does not already hold this lock's install; it never fetches a browser. The fixture is
// served from 127.0.0.1 and every other address the page asks for is refused and fails the run.
"use strict";

const childProcess = require("child_process");
const fs = require("fs");
const http = require("http");
const os = require("os");
const path = require("path");

const kSessions = ["main", "stale-descriptor"];
const kPlaceholder = "__VERSION__";
const kTimeoutMs = 240000;
const kChromiumFlags = [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-background-networking",
    "--disable-component-update",
    "--no-first-run",
    "--disable-sync",
    "--dns-prefetch-disable",
    // Nothing but the loopback test server resolves, whatever the page tries.
    "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
];

function parseArguments(argv) {
    const options = { chromium: "/usr/bin/chromium" };
    for (let i = 2; i + 1 < argv.length; i += 2) {
        const name = argv[i].replace(/^--/, "").replace(/-(.)/g, (_, c) => c.toUpperCase());
        options[name] = argv[i + 1];
    }
    for (const required of ["bridge", "version", "npmDir"]) {
        if (!options[required]) {
            throw new Error("missing --" + required);
        }
    }
    if (options.version.includes(kPlaceholder)) {
        throw new Error("the version text must not hold the placeholder");
    }
    return options;
}

// Installs the pinned driver into `dir` unless the install there was made from this very lock.
function loadDriver(where) {
    const dir = path.resolve(where);
    const lock = fs.readFileSync(path.join(__dirname, "package-lock.json"));
    const stamp = path.join(dir, "node_modules", ".tolvex-installed-lock");
    if (!fs.existsSync(stamp) || !fs.readFileSync(stamp).equals(lock)) {
        fs.mkdirSync(dir, { recursive: true });
        fs.copyFileSync(path.join(__dirname, "package.json"), path.join(dir, "package.json"));
        fs.writeFileSync(path.join(dir, "package-lock.json"), lock);
        childProcess.execFileSync("npm", ["ci", "--no-audit", "--no-fund", "--ignore-scripts"], {
            cwd: dir,
            stdio: ["ignore", "inherit", "inherit"],
        });
        fs.writeFileSync(stamp, lock);
    }
    return require(path.join(dir, "node_modules", "playwright-core"));
}

function replaceAll(text, from, to) {
    return text.split(from).join(to);
}

function occurrences(text, needle) {
    return text.split(needle).length - 1;
}

function listed(items) {
    return items.length ? ": " + items.join(" ") : "";
}

function startServer(fixture) {
    const unexpected = [];
    const server = http.createServer((request, response) => {
        const url = new URL(request.url, "http://127.0.0.1");
        if (request.method === "GET" && url.pathname === "/fixture.html") {
            response.writeHead(200, {
                "content-type": "text/html; charset=utf-8",
                "cache-control": "no-store",
            });
            response.end(fixture);
            return;
        }
        if (url.pathname !== "/favicon.ico") {
            unexpected.push(request.method + " " + request.url);
        }
        response.writeHead(404);
        response.end();
    });
    return new Promise((resolve, reject) => {
        server.once("error", reject);
        server.listen(0, "127.0.0.1", () => {
            const origin = "http://127.0.0.1:" + server.address().port;
            resolve({ server, unexpected, origin });
        });
    });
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
}

// Evaluates a classic script in the page's main world over the protocol, as the main window's
// page-load hook does; gives the value, or throws the page's exception text.
async function evaluate(cdp, expression, awaitPromise) {
    const reply = await cdp.send("Runtime.evaluate", {
        expression,
        awaitPromise: Boolean(awaitPromise),
        returnByValue: true,
    });
    if (reply.exceptionDetails) {
        const details = reply.exceptionDetails;
        throw new Error((details.exception && details.exception.description) || details.text);
    }
    return reply.result.value;
}

function takeSummary(summary, prefix, tally) {
    if (!summary || !Array.isArray(summary.lines)) {
        tally.report(false, prefix + "the harness gave no summary");
        return;
    }
    let passed = 0;
    for (const line of summary.lines) {
        const ok = line.startsWith("ok - ");
        passed += ok ? 1 : 0;
        tally.report(ok, prefix + line.slice(ok ? 5 : 7));
    }
    if (summary.passed !== passed || summary.failed !== summary.lines.length - passed) {
        tally.report(false, prefix + "the harness counts disagree with its lines");
    }
}

async function runSession(context, served, sources, session, version, tally) {
    const prefix = "chromium " + session + ": ";
    const page = await context.newPage();
    const navigations = [];
    let loaded = false;
    page.on("framenavigated", (frame) => {
        if (loaded && frame === page.mainFrame()) {
            navigations.push(frame.url());
        }
    });
    page.on("request", (request) => {
        if (loaded && request.isNavigationRequest()) {
            navigations.push("request " + request.url());
        }
    });
    page.on("popup", (popup) => navigations.push("popup " + popup.url()));
    page.on("pageerror", (error) => console.log(prefix + "page error: " + error.message));
    try {
        await page.goto(served.origin + "/fixture.html?session=" + session, { waitUntil: "load" });
        loaded = true;
        const cdp = await context.newCDPSession(page);
        const args = JSON.stringify(session) + ", " + JSON.stringify(version);
        await evaluate(cdp, sources.harness);
        await evaluate(cdp, "__bridgeHarness.prepare(" + args + ")");
        await evaluate(cdp, replaceAll(sources.bridge, kPlaceholder, version));
        await evaluate(cdp, "__bridgeHarness.between()");
        // A different text the second time shows which evaluation the descriptor came from.
        const secondVersion = await evaluate(cdp, "__bridgeHarness.secondVersion");
        await evaluate(cdp, replaceAll(sources.bridge, kPlaceholder, secondVersion));
        await evaluate(cdp, "__bridgeHarness.run(" + JSON.stringify(session) + ")", true);

        if (session === "main") {
            // Real input events, which only this driver can produce.
            for (const target of await evaluate(cdp, "__bridgeHarness.trustedTargets()")) {
                const name = JSON.stringify(target.name);
                await evaluate(cdp, "__bridgeHarness.armTrusted(" + name + ")");
                const options = { noWaitAfter: true, timeout: 10000 };
                await page.click(target.selector, Object.assign(options, target.options));
                await evaluate(cdp, "__bridgeHarness.checkTrusted(" + name + ")", true);
            }
        }
        takeSummary(await evaluate(cdp, "__bridgeHarness.summary()"), prefix, tally);
        await cdp.detach();
    } catch (error) {
        tally.report(false, prefix + "session broke off: " + (error && error.message));
    } finally {
        await page.close();
    }
    tally.report(
        navigations.length === 0,
        prefix + "the window never navigated" + listed(navigations)
    );
}

async function main() {
    const options = parseArguments(process.argv);
    const sources = {
        bridge: fs.readFileSync(options.bridge, "utf8"),
        harness: fs.readFileSync(path.join(__dirname, "harness.js"), "utf8"),
    };
    const tally = new Tally();
    // The page-load hook replaces every occurrence; a second one would surface elsewhere.
    tally.report(
        occurrences(sources.bridge, kPlaceholder) === 1 &&
            occurrences(sources.bridge, 'version: "' + kPlaceholder + '"') === 1,
        "source: the placeholder occurs once, as the version string literal"
    );

    const { chromium } = loadDriver(options.npmDir);
    const served = await startServer(fs.readFileSync(path.join(__dirname, "fixture.html")));
    const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), "tolvex-bridge-chromium-"));
    let context = null;
    try {
        context = await chromium.launchPersistentContext(userDataDir, {
            executablePath: options.chromium,
            headless: true,
            args: kChromiumFlags,
            timeout: 60000,
        });
        // Only the fixture is fetched; anything else the page asks for is refused and counted.
        await context.route("**/*", (route) => {
            const url = route.request().url();
            if (url.startsWith(served.origin + "/fixture.html")) {
                return route.continue();
            }
            if (url !== served.origin + "/favicon.ico") {
                served.unexpected.push(route.request().method() + " " + url);
            }
            return route.abort();
        });
        for (const session of kSessions) {
            await runSession(context, served, sources, session, options.version, tally);
        }
    } finally {
        if (context) {
            await context.close();
        }
        served.server.close();
        fs.rmSync(userDataDir, { recursive: true, force: true });
    }
    tally.report(
        served.unexpected.length === 0,
        "chromium: nothing but the fixture was requested" + listed(served.unexpected)
    );

    console.log(tally.passed + " passed, " + tally.failed + " failed");
    return tally.failed === 0 && tally.passed > 0 ? 0 : 1;
}

const watchdog = setTimeout(() => {
    console.error("FAIL - timed out after " + kTimeoutMs / 1000 + " s");
    process.exit(1);
}, kTimeoutMs);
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
