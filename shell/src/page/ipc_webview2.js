// The channel's transport on the Windows engine. That engine has no script world of the shell's
// own and runs document-created scripts in every frame, so this installs itself in the top-level
// document only. The native side takes the caller's address from the engine's record of the
// document that posted, never from the message. It only carries messages (shell/src/wire.hpp):
// a call's text goes on as a string web message, and replies and events, which come as JSON web
// messages the engine has already parsed, go to the page client as those objects.
(function () {
    "use strict";

    if (window !== window.top) {
        return;
    }
    const webview = window.chrome && window.chrome.webview;
    if (!webview || typeof webview.postMessage !== "function") {
        return;
    }

    const kCall = "__shell_call__";
    const kMessage = "__shell_message__";
    // Taken now, before any page script runs, so that a page cannot slip itself in between.
    const post = webview.postMessage.bind(webview);
    const listen = webview.addEventListener.bind(webview);

    // The engine does not tell the native side when a new document replaces the page, so this
    // one says it has started, before any call or event of its own: what the page before it held
    // goes now.
    post("shell:document-started");

    document.addEventListener(
        kCall,
        (event) => {
            if (typeof event.detail === "string") {
                post(event.detail);
            }
        },
        true
    );

    listen("message", (event) => {
        const data = event.data;
        if (data !== null && typeof data === "object") {
            document.dispatchEvent(new CustomEvent(kMessage, { detail: data }));
        }
    });
})();
