// The channel's transport, in the shell's own script world of the top-level document. Page
// scripts share the DOM with this world but none of its objects, so only this code can post to
// the native handler; the native side takes the caller's address from this world's view of the
// document, never from the call. It only carries messages (shell/src/wire.hpp): the calls' text
// goes on as it came, after the address and a line feed, and the replies' text comes back as the
// answer to the post. Both cross between the worlds as text: the engine would copy an object
// across, and the native side writes and reads text anyway, so each message is encoded once and
// decoded once.
(function () {
    "use strict";

    const handlers = window.webkit && window.webkit.messageHandlers;
    const handler = handlers && handlers.shell;
    if (!handler) {
        return;
    }

    const kCall = "__shell_call__";
    const kMessage = "__shell_message__";

    function deliver(text) {
        document.dispatchEvent(new CustomEvent(kMessage, { detail: text }));
    }
    // The native side also hands events to this world through it.
    Object.defineProperty(window, "__shellDeliver", { value: deliver });

    // Only when the native side is gone without answering: then each call's own id is read
    // here, the one time, so that its promise does not hang.
    function refuse(calls, error) {
        const value = String((error && error.message) || error);
        for (const call of calls) {
            let id = null;
            try {
                id = JSON.parse(call).id;
            } catch (malformed) {
                continue;
            }
            deliver(JSON.stringify({ id, ok: false, value }));
        }
    }

    // The calls a page makes in one turn go in one post, one per line: each post costs both
    // processes far more than a call's own work. A post of one call is answered with its reply;
    // a post of several with the replies ready by then, one per line, the others coming later
    // as events do. A post of several stays small: large calls go alone, as they would have
    // without the queue, so that joining them can never outgrow the longest string the engine
    // makes.
    const kMostPerPost = 128;
    const kMostCharsPerPost = 1 << 20;
    const queue = [];
    function post(calls) {
        let sent;
        try {
            sent = handler.postMessage(window.location.href + "\n" + calls.join("\n"));
        } catch (error) {
            refuse(calls, error);
            return;
        }
        sent.then(
            (text) => {
                // Only a post of several lines is answered line by line (wire.hpp).
                if (calls.length === 1 && calls[0].indexOf("\n") < 0) {
                    deliver(text);
                    return;
                }
                for (const reply of text.split("\n")) {
                    if (reply !== "") {
                        deliver(reply);
                    }
                }
            },
            (error) => refuse(calls, error)
        );
    }
    function flush() {
        const calls = queue.splice(0, queue.length);
        let first = 0;
        let chars = 0;
        for (let i = 0; i < calls.length; i += 1) {
            const size = calls[i].length + 1;
            if (i > first && (i - first === kMostPerPost || chars + size > kMostCharsPerPost)) {
                post(calls.slice(first, i));
                first = i;
                chars = 0;
            }
            chars += size;
        }
        if (first < calls.length) {
            post(calls.slice(first));
        }
    }

    document.addEventListener(
        kCall,
        (event) => {
            const call = event.detail;
            if (typeof call !== "string") {
                return;
            }
            if (queue.push(call) === 1) {
                queueMicrotask(flush);
            }
        },
        true
    );
})();
