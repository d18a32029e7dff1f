// The page-side API object, window.__SHELL__. Added at document start to the top-level document
// only: frames never get it, and a frame of another origin cannot reach the top page's copy.
// Calls travel as DOM events to the channel script, which runs in a script world of its own and
// is the only code that can post to the native side.
(function () {
    "use strict";

    if (Object.prototype.hasOwnProperty.call(window, "__SHELL__")) {
        return;
    }

    const kRequest = "__shell_ipc_request__";
    const kReply = "__shell_ipc_reply__";
    const pending = new Map();
    let nextId = 1;

    document.addEventListener(kReply, (event) => {
        const detail = event.detail;
        if (typeof detail !== "string") {
            return;
        }
        const end = detail.indexOf("\n");
        const id = Number(detail.slice(0, end));
        let outcome;
        try {
            outcome = JSON.parse(detail.slice(end + 1));
        } catch (malformed) {
            return;
        }
        const entry = pending.get(id);
        if (!entry) {
            return;
        }
        pending.delete(id);
        if (outcome.ok === true) {
            entry.resolve(outcome.value);
        } else {
            entry.reject(outcome.value);
        }
    });

    // Resolves with the command's JSON value, or is rejected with its error value (a string).
    function invoke(command, args) {
        return new Promise((resolve, reject) => {
            let payload;
            const id = nextId++;
            try {
                payload =
                    id +
                    "\n" +
                    JSON.stringify({ command: String(command), args: args === undefined ? {} : args });
            } catch (unserializable) {
                reject(String(unserializable));
                return;
            }
            pending.set(id, { resolve, reject });
            document.dispatchEvent(new CustomEvent(kRequest, { detail: payload }));
        });
    }

    const handlers = new Map();
    let nextListener = 1;

    // Events from the shell arrive from the channel's script world as {event, id, payload}.
    document.addEventListener("__shell_event__", (event) => {
        if (typeof event.detail !== "string") {
            return;
        }
        let delivered;
        try {
            delivered = JSON.parse(event.detail);
        } catch (malformed) {
            return;
        }
        // Events carry no mark of the document they were sent for, and each document numbers
        // its listeners from 1: one that reaches this document as it replaces the page before
        // may be meant for that page's listener of the same number. Only the name it listens
        // for reaches a handler.
        const listener = handlers.get(delivered.id);
        if (listener && listener.name === delivered.event && typeof listener.handler === "function") {
            listener.handler({ event: delivered.event, id: delivered.id, payload: delivered.payload });
        }
    });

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
