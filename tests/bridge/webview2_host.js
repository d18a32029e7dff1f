// The native side of the Windows backend, played over the DevTools protocol for one page.
//
// It takes web messages the way the backend's handler does: only messages of the top-level
// document reach it (the view's message event; the backend subscribes to no frame's), only string
// messages are calls, "shell:document-started" marks a new document, and anything else is a call
// {"id", "command", "args"} (shell/src/wire.hpp), parsed and checked as the router does. Replies
// go out as the backend builds them, {"id", "ok", "value"} with the call's id as it came, and
// events as {"event", "id", "payload"}, both as JSON to whatever top-level document the view
// shows then. The scripts are added at document start in the order given, as the backend adds
// them.
"use strict";

const { evaluate } = require("./chromium.js");

const kBinding = "__tolvexEngineHost";
const kDeliverer = "__tolvexEngineDeliver";
const kDocumentStarted = "shell:document-started";
const kWaitMs = 30000;

// The reply to the call of `id`, as JSON text; the id goes back as it came, or as null.
function replyText(id, ok, value) {
    return JSON.stringify({ id: id === undefined ? null : id, ok, value });
}

function isObject(value) {
    return value !== null && typeof value === "object" && !Array.isArray(value);
}

class EngineHost {
    constructor(cdp) {
        this.cdp = cdp;
        this.mainFrameId = null;
        this.frames = new Map();
        this.contexts = new Map();
        this.topContext = null;
        // Every message the view's handler got, as {source, value}.
        this.received = [];
        // The document-started messages, as {source}.
        this.commits = [];
        // Command calls, as {id, command, args, source, answered}.
        this.calls = [];
        // Messages posted by frames, which reach no handler of the backend.
        this.frameMessages = [];
        // Messages the handler dropped, with the reason.
        this.dropped = [];
        this.undelivered = [];
        // command -> function(call) that answers with call.resolve/call.reject or holds it.
        this.answers = {};
        this.waiters = [];
        this.outbox = Promise.resolve();
    }

    async attach(scripts) {
        const cdp = this.cdp;
        cdp.on("Page.frameNavigated", ({ frame }) => {
            this.frames.set(frame.id, {
                url: frame.url + (frame.urlFragment || ""),
                parentId: frame.parentId,
                name: frame.name,
            });
            this.notify();
        });
        cdp.on("Page.frameDetached", ({ frameId }) => this.frames.delete(frameId));
        cdp.on("Runtime.executionContextCreated", ({ context }) => {
            const aux = context.auxData || {};
            if (!aux.isDefault) {
                return;
            }
            this.contexts.set(context.id, aux.frameId);
            if (aux.frameId === this.mainFrameId) {
                this.topContext = context.id;
            }
            this.notify();
        });
        cdp.on("Runtime.executionContextDestroyed", ({ executionContextId }) => {
            this.contexts.delete(executionContextId);
            if (this.topContext === executionContextId) {
                this.topContext = null;
            }
        });
        cdp.on("Runtime.executionContextsCleared", () => {
            this.contexts.clear();
            this.topContext = null;
        });
        cdp.on("Runtime.bindingCalled", (event) => {
            if (event.name === kBinding) {
                this.take(event.executionContextId, event.payload);
            }
        });
        await cdp.send("Page.enable");
        const tree = await cdp.send("Page.getFrameTree");
        this.mainFrameId = tree.frameTree.frame.id;
        await cdp.send("Runtime.enable");
        await cdp.send("Runtime.addBinding", { name: kBinding });
        for (const source of scripts) {
            await cdp.send("Page.addScriptToEvaluateOnNewDocument", { source });
        }
    }

    frameUrl(frameId) {
        const frame = this.frames.get(frameId);
        return frame ? frame.url : "";
    }

    // The default script context of the frame named `name` (the top document's for null).
    contextOf(name) {
        let frameId = this.mainFrameId;
        if (name !== null) {
            frameId = [...this.frames].find(([, frame]) => frame.name === name);
            frameId = frameId && frameId[0];
        }
        const found = [...this.contexts].filter(([, frame]) => frame === frameId);
        return found.length ? found[found.length - 1][0] : null;
    }

    take(contextId, payload) {
        const frameId = this.contexts.get(contextId);
        const source = this.frameUrl(frameId);
        if (frameId !== this.mainFrameId) {
            this.frameMessages.push({ frameId, source, payload });
            this.notify();
            return;
        }
        const value = JSON.parse(payload);
        this.received.push({ source, value });
        if (typeof value !== "string") {
            this.dropped.push({ why: "not a string", value });
        } else if (value === kDocumentStarted) {
            this.commits.push({ source });
        } else {
            this.route(value, source);
        }
        this.notify();
    }

    route(text, source) {
        let call = null;
        try {
            call = JSON.parse(text);
        } catch (malformed) {
            call = null;
        }
        const id = isObject(call) && ["string", "number"].includes(typeof call.id) ? call.id : null;
        const reply = (ok, value) => this.post(replyText(id, ok, value));
        if (!isObject(call) || typeof call.command !== "string") {
            this.dropped.push({ why: "malformed", value: text });
            reply(false, "malformed command call");
            return;
        }
        const command = call.command;
        let args = Object.prototype.hasOwnProperty.call(call, "args") ? call.args : {};
        if (args === null) {
            args = {};
        }
        if (!isObject(args)) {
            reply(
                false,
                "Invalid argument args for command " + command + ": expected an object of arguments"
            );
            return;
        }
        const entry = { id, command, args, source, answered: false };
        const answer = (ok, value) => {
            if (entry.answered) {
                throw new Error("answered twice: " + command);
            }
            entry.answered = true;
            return reply(ok, value);
        };
        entry.resolve = (value) => answer(true, value === undefined ? null : value);
        entry.reject = (text) => answer(false, String(text));
        this.calls.push(entry);
        const handler = this.answers[command];
        if (handler) {
            handler(entry);
        } else if (command === "test.echo") {
            entry.resolve(args);
        } else if (command === "test.barrier") {
            entry.resolve(null);
        } else if (command !== "test.hold") {
            entry.reject("Command " + command + " not found");
        }
    }

    // Posts `json` (text) to the top-level document the view shows when it goes out, as
    // PostWebMessageAsJson does; gives a promise for its delivery. Posts leave in order.
    post(json) {
        this.outbox = this.outbox.then(async () => {
            const contextId = this.topContext;
            if (contextId === null) {
                this.undelivered.push(json);
                return;
            }
            try {
                const call = kDeliverer + "(" + JSON.stringify(json) + ")";
                await evaluate(this.cdp, call, false, contextId);
            } catch (gone) {
                this.undelivered.push(json);
            }
        });
        return this.outbox;
    }

    // An event as the backend's event bus sends one to the page: its text is the message.
    postEvent(text) {
        return this.post(text);
    }

    flush() {
        return this.outbox;
    }

    callsOf(command) {
        return this.calls.filter((call) => call.command === command);
    }

    notify() {
        for (const waiter of this.waiters.slice()) {
            waiter();
        }
    }

    // Resolves with what `predicate` gives once it gives something truthy; the wait is a
    // watchdog for a page that never posts, not a measure of speed.
    waitFor(what, predicate) {
        return new Promise((resolve, reject) => {
            const done = (settle, value) => {
                clearTimeout(timer);
                this.waiters = this.waiters.filter((waiter) => waiter !== check);
                settle(value);
            };
            const check = () => {
                const value = predicate();
                if (value) {
                    done(resolve, value);
                }
            };
            const timer = setTimeout(() => done(reject, new Error("never came: " + what)), kWaitMs);
            this.waiters.push(check);
            check();
        });
    }

    waitForCalls(command, count) {
        return this.waitFor(count + " " + command + " call(s)", () => {
            const calls = this.callsOf(command);
            return calls.length >= count ? calls : null;
        });
    }
}

// The backend's wrapper around each document-created script (top_document_only in
// shell/src/win32/backend.cpp): the engine runs them in every frame.
function topDocumentOnly(script) {
    return "if (window === window.top) {\n" + script + "\n}\n";
}

module.exports = { EngineHost, topDocumentOnly, kWaitMs };
