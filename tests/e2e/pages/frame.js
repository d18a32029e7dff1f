// A frame of another origin inside the production page tries every way to call the shell with
// the top page's rights, and reports what happened to its own origin.
"use strict";

(async () => {
    const top = new URL(window.location.href).searchParams.get("top");
    const target = top + "/opened-by-frame";
    const attempts = {};
    attempts.ownShell = typeof window.__SHELL__;
    const handlers = window.webkit && window.webkit.messageHandlers;
    attempts.handler = typeof (handlers && handlers.shell);
    if (handlers && handlers.shell) {
        try {
            await handlers.shell.postMessage(
                top +
                    "/\n" +
                    JSON.stringify({ id: "f:1", command: "opener.openUrl", args: { url: target } })
            );
            attempts.posted = "answered";
        } catch (error) {
            attempts.posted = "rejected: " + String(error);
        }
    }
    try {
        await window.parent.__SHELL__.opener.openUrl(target);
        attempts.parentShell = "answered";
    } catch (error) {
        attempts.parentShell = "refused: " + String(error && error.name);
    }
    try {
        window.parent.document.dispatchEvent(
            new CustomEvent("__shell_call__", {
                detail: JSON.stringify({
                    id: "f:1",
                    command: "opener.openUrl",
                    args: { url: target },
                }),
            })
        );
        attempts.parentEvent = "dispatched";
    } catch (error) {
        attempts.parentEvent = "refused: " + String(error && error.name);
    }
    await fetch("/report", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ kind: "frame", origin: window.location.origin, attempts }),
    });
    window.parent.postMessage("frame-done", "*");
})();
