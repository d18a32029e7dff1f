// The channel's transport on the Windows engine. That engine has no script world of the shell's
// own and runs document-created scripts in every frame, so this installs itself in the top-level
// document only. The native side takes the caller's address from the engine's record of the
// document that posted, never from the message.
(function () {
    "use strict";

    if (window !== window.top) {
        return;
    }
    const webview = window.chrome && window.chrome.webview;
    if (!webview || typeof webview.postMessage !== "function") {
        return;
    }

    const kRequest = "__shell_ipc_request__";
    const kReply = "__shell_ipc_reply__";
    const kEvent = "__shell_event__";
    // Taken now, before any page script runs, so that a page cannot slip itself in between.
    const post = webview.postMessage.bind(webview);
    const listen = webview.addEventListener.bind(webview);

    // A reply reaches whatever document the view shows when it arrives. Each document gives its
    // calls a prefix of its own, so that an answer meant for the page before is never taken for
    // an answer to this one.
    function documentPrefix() {
        const bytes = new Uint32Array(2);
        if (window.crypto && typeof window.crypto.getRandomValues === "function") {
            window.crypto.getRandomValues(bytes);
        } else {
            bytes[0] = Math.floor(Math.random() * 0x100000000);
            bytes[1] = Date.now() >>> 0;
        }
        return bytes[0].toString(36) + bytes[1].toString(36) + ":";
    }
    const prefix = documentPrefix();

    // The engine does not tell the native side when a new document replaces the page, so this
    // one says it has started, before any call or event of its own: what the page before it held
    // goes now.
    post("shell:document-started");

    // A request is "<id>\n<call JSON>"; the call goes on as it stands, and the native side parses
    // and checks it.
    document.addEventListener(
        kRequest,
        (event) => {
            const detail = event.detail;
            if (typeof detail !== "string") {
                return;
            }
            const end = detail.indexOf("\n");
            const id = detail.slice(0, end);
            if (end < 1 || !/^[0-9]+$/.test(id)) {
                return;
            }
            post(prefix + id + "\n" + detail.slice(end + 1));
        },
        true
    );

    // Replies come as {"id": "<id>", "envelope": {...}}, events as {"event": "<detail JSON>"}.
    listen("message", (event) => {
        const data = event.data;
        if (!data || typeof data !== "object") {
            return;
        }
        if (typeof data.id === "string" && Object.prototype.hasOwnProperty.call(data, "envelope")) {
            if (!data.id.startsWith(prefix)) {
                return;
            }
            const detail = data.id.slice(prefix.length) + "\n" + JSON.stringify(data.envelope);
            document.dispatchEvent(new CustomEvent(kReply, { detail }));
        } else if (typeof data.event === "string") {
            document.dispatchEvent(new CustomEvent(kEvent, { detail: data.event }));
        }
    });
})();
