// Runs the desktop bridge script and the shared in-page cases (harness.js) in headless Chromium.
//
//   node run_chromium.js --bridge <bridge.js> --version <text> --npm-dir <dir> [--chromium <path>]
//
// The driver comes from package-lock.json, installed into --npm-dir with `npm ci` when that
// directory does not already hold this lock's install; it never fetches a browser. The fixture is
// served from 127.0.0.1 and every other address the page asks for is refused and fails the run.
"use strict";

const fs = require("fs");
const http = require("http");
const path = require("path");
const { parseArguments, loadDriver, launch, listed, Tally, evaluate, runMain } = require(
    "./chromium.js"
);

const kSessions = ["main", "stale-descriptor"];
const kPlaceholder = "__VERSION__";
const kTimeoutMs = 240000;

function options() {
    const given = parseArguments(process.argv, { chromium: "/usr/bin/chromium" }, [
        "bridge",
        "version",
        "npmDir",
    ]);
    if (given.version.includes(kPlaceholder)) {
        throw new Error("the version text must not hold the placeholder");
    }
    return given;
}

function replaceAll(text, from, to) {
    return text.split(from).join(to);
}

function occurrences(text, needle) {
    return text.split(needle).length - 1;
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
    const given = options();
    const sources = {
        bridge: fs.readFileSync(given.bridge, "utf8"),
        harness: fs.readFileSync(path.join(__dirname, "harness.js"), "utf8"),
    };
    const tally = new Tally();
    // The page-load hook replaces every occurrence; a second one would surface elsewhere.
    tally.report(
        occurrences(sources.bridge, kPlaceholder) === 1 &&
            occurrences(sources.bridge, 'version: "' + kPlaceholder + '"') === 1,
        "source: the placeholder occurs once, as the version string literal"
    );

    const driver = loadDriver(given.npmDir);
    const served = await startServer(fs.readFileSync(path.join(__dirname, "fixture.html")));
    let browser = null;
    try {
        browser = await launch(driver, given.chromium);
        const context = browser.context;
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
            await runSession(context, served, sources, session, given.version, tally);
        }
    } finally {
        if (browser) {
            await browser.close();
        }
        served.server.close();
    }
    tally.report(
        served.unexpected.length === 0,
        "chromium: nothing but the fixture was requested" + listed(served.unexpected)
    );
    return tally.exitCode();
}

runMain(main, kTimeoutMs);
