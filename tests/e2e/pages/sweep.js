// Calls every operation the grants allow, the refused ones and the application's commands, and
// reports the outcomes to this page's origin. The driver's /control gives the operation lists and
// the chain of pages; the query's "step" says where this page is in the chain. The first step
// also checks the values the reads answer and the operations that act. From the shell's local
// content (app://localhost/e2e.html) the query's "server" names the test server to ask and to
// report to, and the page also checks a few reads, the opener and the start page it is beside.
"use strict";

const kLocal = window.location.protocol === "app:";
const kServer = kLocal ? new URL(window.location.href).searchParams.get("server") : "";

function settle(promise) {
    return promise.then(
        (value) => ({ ok: true, value }),
        (error) => ({ ok: false, error: typeof error === "string" ? error : "non-string: " + String(error) })
    );
}

function sleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
}

// Arguments that make the operations with effects answer without acting: the sweep is about
// the grant check, and what they do is checked on its own.
const kInert = {
    "window.toggleMaximizeForDragRegion": { label: "no-such-window" },
    "webview.toggleDevtools": { label: "no-such-window" },
    "opener.openUrl": { url: 5 },
    "opener.revealItemInDir": { path: 5 },
};

async function sweep(shell, control) {
    const results = {};
    for (const name of control.allowed.concat(control.refused)) {
        results[name] = await settle(
            Promise.race([
                shell.invoke(name, kInert[name] || {}),
                sleep(5000).then(() => Promise.reject("no answer within 5 s")),
            ])
        );
    }
    results.desktop_get_info = await settle(shell.invoke("desktop_get_info"));
    results.desktop_open_url = await settle(shell.invoke("desktop_open_url", { url: 5 }));
    results.desktop_check_updates = await settle(shell.invoke("desktop_check_updates"));
    return results;
}

async function values(shell, control) {
    const v = {};
    const call = (name, args) => settle(shell.invoke(name, args || {}));
    for (const name of ["app.getName", "app.getVersion", "app.getIdentifier", "app.getShellVersion",
                        "app.getPackagingType", "window.innerSize", "window.scaleFactor",
                        "window.title", "window.getAll", "window.theme", "window.isVisible",
                        "window.currentMonitor", "window.availableMonitors", "webview.getAll",
                        "webview.size", "webview.position", "window.outerPosition"]) {
        v[name] = await call(name);
    }
    v.titleOfMain = await call("window.title", { label: "main" });
    v.titleOfNone = await call("window.title", { label: "nope" });
    v.join = await call("path.join", { paths: ["/a", "b/../c", "d.txt"] });
    v.extname = await call("path.extname", { path: "/a/b.tar.gz" });
    v.home = await call("path.resolveDirectory", { directory: "home" });
    v.download = await call("path.resolveDirectory", { directory: 7, path: "x.txt" });
    // Events: a listener of this page hears an emit, and no more once it unlistened.
    const heard = [];
    const id = await shell.event.listen("e2e-ping", (e) => heard.push(e.payload));
    v.emit = await settle(shell.event.emit("e2e-ping", { n: 1 }));
    v.emitTo = await call("event.emitTo", { target: "main", event: "e2e-ping", payload: { n: 2 } });
    v.emitElsewhere = await call("event.emitTo", { target: "other", event: "e2e-ping", payload: { n: 3 } });
    await sleep(500);
    v.unlisten = await settle(shell.event.unlisten(id));
    await call("event.emit", { event: "e2e-ping", payload: { n: 4 } });
    await sleep(500);
    v.heard = heard;
    // Images: pixels in and out, a PNG decoded from a file and from its bytes, and the release.
    const rgba = await call("image.fromRgba", { rgba: [1, 2, 3, 4, 5, 6, 7, 8], width: 1, height: 2 });
    v.fromRgba = rgba;
    v.rgbaOut = await call("image.rgba", { rid: rgba.value });
    v.rgbaSize = await call("image.size", { rid: rgba.value });
    const png = await call("image.fromPath", { path: control.png });
    v.pngSize = await call("image.size", { rid: png.value });
    v.pngRgba = await call("image.rgba", { rid: png.value });
    v.pngBytes = await call("image.fromBytes", { bytes: control.pngBytes });
    v.pngBytesSize = await call("image.size", { rid: v.pngBytes.value });
    v.notAnImage = await call("image.fromBytes", { bytes: [1, 2, 3] });
    v.missingFile = await call("image.fromPath", { path: control.png + ".missing" });
    v.close = await call("resources.close", { rid: rgba.value });
    v.afterClose = await call("image.size", { rid: rgba.value });
    // The opener: what its allow list lets through, and what it refuses.
    v.open = {};
    for (const url of control.openable.concat(control.unopenable)) {
        v.open[url] = await settle(shell.opener.openUrl(url));
    }
    v.devtoolsOn = await call("webview.toggleDevtools");
    await sleep(500);
    v.devtoolsOff = await call("webview.toggleDevtools");
    return v;
}

async function fetched(address) {
    try {
        const response = await fetch(address);
        const blob = await response.blob();
        return {
            status: response.status,
            header: response.headers.get("Content-Type"),
            type: blob.type,
            text: await blob.text(),
            url: response.url,
        };
    } catch (error) {
        return { error: String(error) };
    }
}

// How a frame of this page shows `address`: the media type the engine took it as, and its title.
function framed(address) {
    return new Promise((resolve) => {
        const frame = document.createElement("iframe");
        const timer = setTimeout(() => resolve({ error: "not loaded within 10 s" }), 10000);
        frame.addEventListener("load", () => {
            clearTimeout(timer);
            try {
                const doc = frame.contentDocument;
                resolve({ contentType: doc.contentType, title: doc.title, href: doc.URL });
            } catch (error) {
                resolve({ error: String(error) });
            }
            frame.remove();
        });
        frame.src = address;
        document.body.appendChild(frame);
    });
}

async function localValues(shell, control) {
    const v = {};
    for (const name of ["app.getName", "app.getVersion", "app.getIdentifier"]) {
        v[name] = await settle(shell.invoke(name, {}));
    }
    v.open = {};
    for (const url of control.localOpenable.concat(control.unopenable)) {
        v.open[url] = await settle(shell.opener.openUrl(url));
    }
    v.contentType = document.contentType;
    v.root = await fetched("app://localhost/");
    v.slash = await fetched("/");
    v.index = await fetched("/index.html");
    v.rootFramed = await framed("app://localhost/");
    v.slashFramed = await framed("/");
    v.indexFramed = await framed("/index.html");
    v.missing = await fetched("/no-such-file.html");
    return v;
}

(async () => {
    const control = await (await fetch(kServer + "/control")).json();
    const step = Number(new URL(window.location.href).searchParams.get("step"));
    const shell = window.__SHELL__;
    const body = { kind: "sweep", step, href: window.location.href, hasShell: typeof shell };
    if (shell) {
        body.results = await sweep(shell, control);
        if (step === 0) {
            body.values = await values(shell, control);
        } else if (kLocal) {
            body.values = await localValues(shell, control);
        }
    }
    await fetch(kServer + "/report", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(body),
    });
    const next = control.chain[step + 1];
    if (next) {
        window.location.href = next;
    }
})();
