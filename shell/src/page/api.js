// The page-side API object, window.__SHELL__, and the channel's one client. Added at document
// start to the top-level document only: frames never get it, and a frame of another origin
// cannot reach the top page's copy.
//
// Messages (shell/src/wire.hpp has the whole account):
//   call   {"id": "<token>:<n>", "command": "<name>", "args": {...}}
//   reply  {"id": "<token>:<n>", "ok": true|false, "value": <value>}
//   event  {"event": "<name>", "id": <handler>, "payload": <value>}
// A call goes, as its JSON text, in a "__shell_call__" DOM event to the engine's transport script,
// the only code that can post to the native side. Replies and events come back in
// "__shell_message__" DOM events, as the JSON text the native side wrote (WebKitGTK, whose
// transport runs in a script world of its own) or as the object the engine already parsed from it
// (Windows).
(function () {
    "use strict";

    if (Object.prototype.hasOwnProperty.call(window, "__SHELL__")) {
        return;
    }

    const kCall = "__shell_call__";
    const kMessage = "__shell_message__";
    // Taken now, before any page script runs.
    const stringify = JSON.stringify;
    const parse = JSON.parse;
    const pending = new Map();
    const handlers = new Map();
    let nextId = 1;
    let nextListener = 1;

    // A message reaches whatever document the view shows when it arrives. Each document's ids
    // carry a token of its own, so that a reply meant for the page before is never taken for an
    // answer to this one's call of the same number.
    function documentToken() {
        const words = new Uint32Array(2);
        if (window.crypto && typeof window.crypto.getRandomValues === "function") {
            window.crypto.getRandomValues(words);
        } else {
            words[0] = Math.floor(Math.random() * 0x100000000);
            words[1] = Date.now() >>> 0;
        }
        return words[0].toString(36) + words[1].toString(36) + ":";
    }
    const token = documentToken();

    function take(message) {
        if (message === null || typeof message !== "object") {
            return;
        }
        if (typeof message.event === "string") {
            // Events carry no mark of the document they were sent for, and each document numbers
            // its listeners from 1: one that reaches this document as it replaces the page
            // before may be meant for that page's listener of the same number. Only the name it
            // listens for reaches a handler.
            const listener = handlers.get(message.id);
            const { event, id, payload } = message;
            if (listener && listener.name === event && typeof listener.handler === "function") {
                listener.handler({ event, id, payload });
            }
            return;
        }
        const entry = typeof message.id === "string" ? pending.get(message.id) : undefined;
        if (!entry || typeof message.ok !== "boolean") {
            return;
        }
        pending.delete(message.id);
        if (message.ok) {
            entry.resolve(message.value);
        } else {
            entry.reject(message.value);
        }
    }

    document.addEventListener(kMessage, (event) => {
        let message = event.detail;
        if (typeof message === "string") {
            try {
                message = parse(message);
            } catch (malformed) {
                return;
            }
        }
        take(message);
    });

    // Resolves with the command's JSON value, or is rejected with its error value (a string).
    function invoke(command, args) {
        return new Promise((resolve, reject) => {
            const id = token + nextId++;
            let text;
            try {
                const call = { id, command: String(command), args: args === undefined ? {} : args };
                text = stringify(call);
            } catch (unserializable) {
                reject(String(unserializable));
                return;
            }
            pending.set(id, { resolve, reject });
            document.dispatchEvent(new CustomEvent(kCall, { detail: text }));
        });
    }

    const api = {
        invoke,
        opener: Object.freeze({
            openUrl: (url) => invoke("opener.openUrl", { url }),
            openPath: (path) => invoke("opener.openPath", { path }),
            revealItemInDir: (path) => invoke("opener.revealItemInDir", { path }),
        }),
        event: Object.freeze({
            listen: (name, handler) => {
                const id = nextListener++;
                handlers.set(id, { name, handler });
                return invoke("event.listen", { event: name, handler: id }).then(
                    () => id,
                    (error) => {
                        handlers.delete(id);
                        throw error;
                    }
                );
            },
            unlisten: (id) => {
                handlers.delete(id);
                return invoke("event.unlisten", { eventId: id });
            },
            emit: (name, payload) => invoke("event.emit", { event: name, payload }),
        }),
    };

    Object.defineProperty(window, "__SHELL__", {
        value: Object.freeze(api),
        writable: false,
        enumerable: false,
        configurable: false,
    });
})();
