// The top page of the hostile checks: calls the channel cannot take, sent the way a page can, and
// frames of another origin that try to reach the system opener. Reports to this origin's /report.
"use strict";

let control = {};

function report(kind, data) {
    return fetch("/report", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(Object.assign({ kind }, data)),
    });
}

function sleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
}

async function settle(promise) {
    try {
        return { ok: true, value: await promise };
    } catch (error) {
        const text = typeof error === "string" ? error : "non-string: " + String(error);
        return { ok: false, error: text };
    }
}

// Straight to the channel's transport as the page API posts, without its JSON.stringify: the text
// goes to the native side as it stands, with an id of its own put first, as the page API writes
// it. Counts the replies with that id for a while after the first.
let nextRaw = 1000000;
function rawCall(text) {
    return new Promise((resolve) => {
        const id = "raw:" + nextRaw++;
        const replies = [];
        const listener = (event) => {
            let message = event.detail;
            try {
                message = typeof message === "string" ? JSON.parse(message) : message;
            } catch (malformed) {
                return;
            }
            if (!message || message.id !== id) {
                return;
            }
            replies.push({ ok: message.ok, value: message.value });
            if (replies.length === 1) {
                setTimeout(() => {
                    document.removeEventListener("__shell_message__", listener);
                    resolve({ reply: replies[0], count: replies.length });
                }, 1000);
            }
        };
        document.addEventListener("__shell_message__", listener);
        const call = '{"id":"' + id + '",' + text.slice(1);
        document.dispatchEvent(new CustomEvent("__shell_call__", { detail: call }));
    });
}

async function channel() {
    const shell = window.__SHELL__;
    const r = {};
    const handlers = window.webkit && window.webkit.messageHandlers;
    r.pageHandler = typeof (handlers && handlers.shell);
    if (handlers && handlers.shell) {
        r.pagePost = await settle(
            handlers.shell.postMessage(
                window.location.href + '\n{"id":"page:1","command":"desktop_get_info"}'
            )
        );
    }
    const depth = 200000;
    const brackets = "[".repeat(depth) + "]".repeat(depth);
    r.deepRaw = await rawCall('{"command":"desktop_get_info","args":{"a":' + brackets + "}}");
    r.deepRawOpener = await rawCall(
        '{"command":"opener.openUrl","args":{"url":"' +
            window.location.origin +
            '/opened-by-deep-call","x":' +
            brackets +
            "}}"
    );
    const huge = "x".repeat(64 * 1024 * 1024);
    r.hugeRaw = await rawCall('{"command":"desktop_get_info","args":{"s":"' + huge + '"}}');
    r.hugeInvoke = await settle(shell.invoke("desktop_get_info", { s: huge }));
    r.hugeOpener = await settle(
        shell.invoke("opener.openUrl", {
            url: window.location.origin + "/opened-by-huge-call",
            s: huge,
        })
    );
    let nested = {};
    for (let i = 0; i < 1000; i++) {
        nested = { d: nested };
    }
    r.deepInvoke = await settle(shell.invoke("desktop_get_info", nested));
    let deeper = [];
    for (let i = 0; i < depth; i++) {
        deeper = [deeper];
    }
    // The page's own JSON.stringify may give up first; either way the program lives on.
    r.deeperInvoke = await settle(shell.invoke("desktop_get_info", { a: deeper }));
    r.after = await settle(shell.invoke("desktop_get_info"));

    const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect/></svg>';
    const svgBytes = Array.from(new TextEncoder().encode(svg));
    r.svgBytes = await settle(shell.invoke("image.fromBytes", { bytes: svgBytes }));
    r.hugePng = await settle(shell.invoke("image.fromBytes", { bytes: control.hugePng }));
    r.hugePngPath = await settle(shell.invoke("image.fromPath", { path: control.hugePngPath }));
    r.xpmPath = await settle(shell.invoke("image.fromPath", { path: control.xpmPath }));
    r.svgPath = await settle(shell.invoke("image.fromPath", { path: control.svgPath }));
    const png = await settle(shell.invoke("image.fromBytes", { bytes: control.png }));
    r.pngSize = png.ok ? await settle(shell.invoke("image.size", { rid: png.value })) : png;
    const bmp = await settle(shell.invoke("image.fromBytes", { bytes: control.bmp }));
    r.bmpRgba = bmp.ok ? await settle(shell.invoke("image.rgba", { rid: bmp.value })) : bmp;
    const gif = await settle(shell.invoke("image.fromBytes", { bytes: control.gif }));
    r.gifRgba = gif.ok ? await settle(shell.invoke("image.rgba", { rid: gif.value })) : gif;
    r.afterImages = await settle(shell.invoke("desktop_get_info"));
    return r;
}

function showFrame(which) {
    const frame = document.createElement("iframe");
    const heard = new Promise((resolve) => {
        const listener = (event) => {
            if (event.data && event.data.frame === which) {
                window.removeEventListener("message", listener);
                resolve(event.data.message);
            }
        };
        window.addEventListener("message", listener);
    });
    const origin = encodeURIComponent(window.location.origin);
    frame.src = control.other + "/frame.html?case=" + which + "&top=" + origin;
    document.body.appendChild(frame);
    return { frame, heard: Promise.race([heard, sleep(20000).then(() => "no answer")]) };
}

async function untilControl(key, value) {
    for (;;) {
        const now = await (await fetch("/control")).json();
        if (now[key] === value) {
            return;
        }
        await sleep(200);
    }
}

async function frames() {
    const scripted = {};
    for (const which of control.scriptedCases) {
        const shown = showFrame(which);
        scripted[which] = await shown.heard;
        shown.frame.remove();
    }
    // The top page's own scripted hand-overs, while a frame of another origin is on the page.
    const idle = showFrame("idle");
    await sleep(1000);
    window.location.href = "mailto:top-script@tolvex.example?subject=Arriba";
    await sleep(1500);
    window.location.href = "/files/top-script-download.txt";
    await sleep(1500);
    idle.frame.remove();
    await report("frames-scripted", { scripted, hrefAfter: window.location.href });

    for (const which of control.clickCases) {
        const shown = showFrame(which);
        const state = await shown.heard;
        await report("click-ready", { which, state });
        await untilControl("clicked", which);
        shown.frame.remove();
    }
    await report("done", { hrefAfter: window.location.href });
}

(async () => {
    control = await (await fetch("/control")).json();
    for (let waited = 0; !window.__SHELL__ && waited < 15000; waited += 50) {
        await sleep(50);
    }
    await report("channel", { results: await channel() });
    await frames();
})();
