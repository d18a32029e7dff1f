// Drives the checks that need a page, and reports every observation to this origin's /report.
// The stage comes from the query: "first" (production origin), "second" (after an ordinary link),
// "other" (another origin), "restart" (the second run of the program). The driver's parts say
// which of the checks this run does ("window", "links", "downloads", "sweep"; all when absent).
"use strict";

const params = new URL(window.location.href).searchParams;
let stage = params.get("stage");
let control = {};

function report(kind, data) {
    return fetch("/report", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(Object.assign({ kind, stage, origin: window.location.origin }, data)),
    });
}

function sleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
}

async function waitFor(condition, ms) {
    for (let waited = 0; waited < ms; waited += 50) {
        if (condition()) {
            return true;
        }
        await sleep(50);
    }
    return condition();
}

async function settle(promise) {
    try {
        return { ok: true, value: await promise };
    } catch (error) {
        return { ok: false, error: typeof error === "string" ? error : "non-string: " + String(error) };
    }
}

function link(href, options) {
    const a = document.createElement("a");
    a.href = href;
    a.textContent = href;
    if (options && options.target) {
        a.target = options.target;
    }
    document.getElementById("links").appendChild(a);
    return a;
}

async function runCommands() {
    const shell = window.__SHELL__;
    const origin = window.location.origin;
    const results = {};
    results.getInfo = await settle(shell.invoke("desktop_get_info"));
    results.getInfoWithArgs = await settle(shell.invoke("desktop_get_info", { ignored: [1, 2] }));
    results.openAccepted = await settle(
        shell.invoke("desktop_open_url", { url: origin + "/opened-by-command?stage=" + stage })
    );
    results.openMailto = await settle(shell.invoke("desktop_open_url", { url: "mailto:a@b.example" }));
    results.openUpperScheme = await settle(shell.invoke("desktop_open_url", { url: "HTTPS://x.example/" }));
    results.openMissing = await settle(shell.invoke("desktop_open_url", {}));
    results.openNumber = await settle(shell.invoke("desktop_open_url", { url: 5 }));
    results.checkUpdates = await settle(shell.invoke("desktop_check_updates", { ignored: true }));
    results.unknown = await settle(shell.invoke("desktop_nope"));
    results.wrongCase = await settle(shell.invoke("DESKTOP_GET_INFO"));
    results.openerAllowed = await settle(
        shell.opener.openUrl(origin + "/opened-by-opener?stage=" + stage)
    );
    results.openerOutsideScope = await settle(shell.opener.openUrl("file:///etc/passwd"));
    results.openerOpenPath = await settle(shell.opener.openPath("/tmp"));
    results.unknownModule = await settle(shell.invoke("nomodule.op"));
    // Calls made in one turn: answers at once, one that takes a while, and a refusal, each to its
    // own call.
    results.together = await Promise.all(
        ["desktop_get_info", "desktop_check_updates", "desktop_nope", "desktop_get_info"].map((name) =>
            settle(shell.invoke(name))
        )
    );
    return results;
}

async function runClicks() {
    let linkListenerSaw = 0;
    const relative = link("/downloads/tolvex-setup.zip");
    relative.addEventListener("click", () => linkListenerSaw++);
    relative.click();
    link("/app/TolvexSetup.EXE?canal=estable").click();
    link("https://play.google.com/store/apps/details?id=com.tolvex.app").click();
    // A click on an element inside the anchor counts as a click on the anchor.
    const nested = link("/downloads/nested.zip");
    nested.textContent = "";
    const span = document.createElement("span");
    span.textContent = "dentro";
    nested.appendChild(span);
    span.click();
    // Not external by the bridge's rule, but asks for a new window: the opener's click script.
    link(window.location.origin + "/blank-target", { target: "_blank" }).click();
    await sleep(300);
    return { linkListenerSaw, hrefAfter: window.location.href };
}

async function runFrame() {
    const frame = document.createElement("iframe");
    frame.src = control.other + "/frame.html?top=" + encodeURIComponent(window.location.origin);
    const done = new Promise((resolve) => {
        window.addEventListener("message", (event) => {
            if (event.data === "frame-done") {
                resolve(true);
            }
        });
    });
    document.body.appendChild(frame);
    return Promise.race([done, sleep(20000).then(() => false)]);
}

async function runDownloads() {
    link("/files/informe.txt").click();
    await sleep(1500);
    link("/files/informe.txt").click();
    await sleep(1500);
    link("/files/broken-datos.bin").click();
    await sleep(1500);
    window.location.href = "mailto:Soporte@Tolvex.Example?subject=Hola";
    await sleep(1000);
    // Not a click, so the bridge never sees it: the download hook's rule sends it out.
    window.location.href = "/files/Instalador.exe";
    await sleep(1000);
    // A scheme the engine cannot load must not reach the system (the recorder handles it too).
    const probe = document.createElement("iframe");
    probe.src = "tolvex-e2e-scheme:probe";
    document.body.appendChild(probe);
    await sleep(1000);
    return { hrefAfter: window.location.href };
}

function wants(part) {
    return !Array.isArray(control.parts) || control.parts.includes(part);
}

function startSweep() {
    // The pages that call every shell operation follow, one after another.
    if (wants("sweep") && control.chain && control.chain.length) {
        window.location.href = control.chain[0];
    }
}

(async () => {
    // What the driver wants of this run: the other origin, "first" or "restart", and the parts.
    control = await (await fetch("/control")).json();
    stage = stage || control.mode || "first";
    const bridged = await waitFor(() => window.__TOLVEX_DESKTOP__ !== undefined, 15000);
    await report("loaded", {
        bridged,
        desktop: window.__TOLVEX_DESKTOP__ || null,
        bridgeGuard: window.__TOLVEX_DESKTOP_BRIDGE__ === true,
        hasShell: typeof window.__SHELL__,
        userAgent: navigator.userAgent,
        cookie: document.cookie,
        inner: [window.innerWidth, window.innerHeight],
        href: window.location.href,
    });
    if (stage === "first") {
        if (wants("window")) {
            document.cookie = "tolvex_e2e=kept; max-age=86400; Secure; SameSite=Lax";
            await report("commands", { results: await runCommands() });
        }
        if (wants("links")) {
            await report("clicks", await runClicks());
            await report("frame", { answered: await runFrame() });
        }
        if (wants("downloads")) {
            await report("downloads", await runDownloads());
        }
        if (wants("links")) {
            // An ordinary link, then another origin; the sweep follows from there.
            const next = link("/?stage=second");
            next.click();
        } else {
            startSweep();
        }
    } else if (stage === "second") {
        window.location.href = control.other + "/?stage=other";
    } else if (stage === "other") {
        await report("commands", { results: await runCommands() });
        await report("done", {});
        startSweep();
    }
})();
