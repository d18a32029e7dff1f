// A page of the production origin that does what a hostile page can with downloads and the
// opener: downloads under dangerous names, two of one name at once, and reveals of paths that a
// page makes up. Reports to /report; what to do comes from /control, phase by phase.
"use strict";

function sleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
}

async function control() {
    return (await fetch("/control", { cache: "no-store" })).json();
}

function report(kind, data) {
    return fetch("/report", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(Object.assign({ kind }, data)),
    });
}

async function settle(promise) {
    try {
        return { ok: true, value: await promise };
    } catch (error) {
        return { ok: false, error: typeof error === "string" ? error : "non-string: " + String(error) };
    }
}

async function phase(name) {
    for (;;) {
        const wanted = await control();
        if (wanted.phase === name) {
            return wanted;
        }
        await sleep(200);
    }
}

async function reveal(paths) {
    const results = {};
    for (const [key, path] of Object.entries(paths)) {
        results[key] = await settle(window.__SHELL__.opener.revealItemInDir(path));
    }
    return results;
}

(async () => {
    const wanted = await control();
    // Each download in a frame of its own, so that they all run at the same time.
    for (const key of wanted.downloads) {
        const frame = document.createElement("iframe");
        frame.src = "/hostile/" + key;
        document.body.appendChild(frame);
    }
    // A file the page makes, under a name the page chooses.
    const made = document.createElement("a");
    made.download = wanted.blobName;
    made.href = URL.createObjectURL(new Blob([wanted.blobText], { type: "application/octet-stream" }));
    document.body.appendChild(made);
    made.click();
    await report("started", { hasShell: typeof window.__SHELL__ });

    const fallback = await phase("reveal-fallback");
    await report("reveal-fallback", { results: await reveal(fallback.reveal) });
    const selected = await phase("reveal-file-manager");
    await report("reveal-file-manager", { results: await reveal(selected.reveal) });
})();
