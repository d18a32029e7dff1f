// Runs the Windows engine's page side in headless Chromium: the channel's transport
// (ipc_webview2.js), the page API (api.js), the opener's click script and the desktop bridge,
// against a stand-in for the engine's window.chrome.webview (webview2_engine.js) and a host that
// plays the backend's message handler (webview2_host.js).
//
//   node run_webview2.js --ipc <ipc_webview2.js> --api <api.js> --opener <opener_clicks.js>
//       --bridge <bridge.js> --version <text> --npm-dir <dir> [--chromium <path>]
//
// The scripts are added at document start the way the backend adds them (the same order, each in
// its top-document-only wrapper, in every document of every frame); the bridge is evaluated in
// the top document once it has loaded, as the main window's page-load hook does. The fixture is
// served from two loopback origins (a second port for the cross-origin frame); every other
// address the page asks for is refused and fails the run.
"use strict";

const fs = require("fs");
const http = require("http");
const path = require("path");
const { parseArguments, loadDriver, launch, listed, Tally, evaluate, runMain } = require(
    "./chromium.js"
);
const { EngineHost, topDocumentOnly, kWaitMs } = require("./webview2_host.js");

const kTimeoutMs = 240000;
const kPlaceholder = "__VERSION__";
const kCrossPlaceholder = "__CROSS_ORIGIN__";

function options() {
    return parseArguments(process.argv, { chromium: "/usr/bin/chromium" }, [
        "ipc",
        "api",
        "opener",
        "bridge",
        "version",
        "npmDir",
    ]);
}

function json(value) {
    return JSON.stringify(value);
}

function same(a, b) {
    return json(a) === json(b);
}

// Serves page.html and frame.html from two origins on 127.0.0.1 (two ports).
async function startServers() {
    const unexpected = [];
    const page = fs.readFileSync(path.join(__dirname, "webview2_page.html"), "utf8");
    const frame = fs.readFileSync(path.join(__dirname, "webview2_frame.html"));
    const servers = [];
    const origins = [];
    const files = { "/page.html": () => page.split(kCrossPlaceholder).join(origins[1]) };
    files["/frame.html"] = () => frame;
    for (let i = 0; i < 2; i += 1) {
        const server = http.createServer((request, response) => {
            const url = new URL(request.url, "http://127.0.0.1");
            if (request.method === "GET" && files[url.pathname]) {
                response.writeHead(200, {
                    "content-type": "text/html; charset=utf-8",
                    "cache-control": "no-store",
                });
                response.end(files[url.pathname]());
                return;
            }
            if (url.pathname !== "/favicon.ico") {
                unexpected.push(request.method + " " + request.url);
            }
            response.writeHead(404);
            response.end();
        });
        await new Promise((resolve, reject) => {
            server.once("error", reject);
            server.listen(0, "127.0.0.1", resolve);
        });
        servers.push(server);
        origins.push("http://127.0.0.1:" + server.address().port);
    }
    return {
        origin: origins[0],
        crossOrigin: origins[1],
        unexpected,
        served: (url) => {
            const parsed = new URL(url);
            return origins.includes(parsed.origin) && Boolean(files[parsed.pathname]);
        },
        close: () => servers.forEach((server) => server.close()),
    };
}

// One page with its own host: `api` says whether the page API is added (the shell's global-API
// setting).
class Session {
    constructor(name, context, servers, sources, tally) {
        this.name = name;
        this.context = context;
        this.servers = servers;
        this.sources = sources;
        this.tally = tally;
        this.navigations = [];
        this.barriers = 0;
    }

    check(name, checks) {
        this.tally.check("webview2 " + this.name + ": " + name, checks);
    }

    async open(withApi, query) {
        this.page = await this.context.newPage();
        this.page.on("popup", (popup) => this.navigations.push("popup " + popup.url()));
        this.page.on("pageerror", (error) => console.log(this.name + ": page error: " + error));
        this.cdp = await this.context.newCDPSession(this.page);
        this.host = new EngineHost(this.cdp);
        const scripts = [this.sources.engine, topDocumentOnly(this.sources.ipc)];
        if (withApi) {
            scripts.push(topDocumentOnly(this.sources.api));
        }
        scripts.push(topDocumentOnly(this.sources.opener));
        await this.host.attach(scripts);
        await this.load(query || "");
        this.page.on("framenavigated", (frame) => {
            if (frame === this.page.mainFrame() && !this.navigating) {
                this.navigations.push(frame.url());
            }
        });
    }

    // Loads the fixture in the top document, then evaluates the bridge there as the page-load
    // hook does.
    async load(query) {
        this.url = this.servers.origin + "/page.html" + query;
        const commits = this.host.commits.length;
        this.navigating = true;
        await this.page.goto(this.url, { waitUntil: "load" });
        this.navigating = false;
        await this.host.waitFor("the document-started message", () => {
            return this.host.commits.length > commits;
        });
        await this.top(this.sources.bridge);
    }

    async close() {
        this.check("the window never navigated and opened nothing", [
            [this.navigations.length === 0, "navigations" + listed(this.navigations)],
        ]);
        await this.cdp.detach();
        await this.page.close();
    }

    top(expression, awaitPromise) {
        return evaluate(this.cdp, expression, awaitPromise, this.host.contextOf(null));
    }

    // Runs `fn(...args)` as a page script of the frame named `frame` (null: the top document)
    // and waits for the promise it may give. A promise that never settles (a lost answer) ends
    // the session instead of the run.
    run(frame, fn, ...args) {
        const contextId = this.host.contextOf(frame);
        if (contextId === null) {
            return Promise.reject(new Error("no script context for frame " + frame));
        }
        const call = "(" + fn.toString() + ")(" + args.map((arg) => json(arg)).join(", ") + ")";
        let timer;
        const watchdog = new Promise((resolve, reject) => {
            const what = "the page never settled: " + call.slice(0, 120);
            timer = setTimeout(() => reject(new Error(what)), kWaitMs);
        });
        const run = evaluate(this.cdp, call, true, contextId);
        return Promise.race([run, watchdog]).finally(() => clearTimeout(timer));
    }

    // Everything the top document posted before this has reached the host once it returns (one
    // document's messages arrive in order). Goes straight to the engine's object, as a page could.
    async barrier() {
        const id = "barrier-" + (this.barriers += 1);
        await this.run(
            null,
            (message) => window.__fixture.post(message),
            json({ id, command: "test.barrier" })
        );
        await this.host.waitFor(id, () => this.host.calls.some((call) => call.id === id));
    }

    // The host's calls since `mark`, barriers left out.
    callsSince(mark) {
        return this.host.calls
            .slice(mark)
            .filter((call) => call.command !== "test.barrier")
            .map((call) => ({ command: call.command, args: call.args }));
    }

    async quiet(what) {
        const state = await this.run(null, () => ({
            errors: window.__fixture.errors.splice(0),
            rejections: window.__fixture.rejections.splice(0),
        }));
        return [
            [state.errors.length === 0, what + ": page errors " + json(state.errors)],
            [
                state.rejections.length === 0,
                what + ": unhandled rejections " + json(state.rejections),
            ],
        ];
    }
}

// Dispatches a synthetic click on the element `selector` names; tells whether it was cancelled
// and what the page's last listener (on the window, bubbling) saw.
function syntheticClick(selector, init) {
    const fixture = window.__fixture;
    fixture.clicks.length = 0;
    const options = { bubbles: true, cancelable: true, composed: true, view: window };
    const target = document.querySelector(selector);
    const event = new MouseEvent("click", Object.assign(options, init));
    const notCancelled = target.dispatchEvent(event);
    const seen = fixture.clicks.splice(0);
    return {
        reachedWindow: seen.length > 0,
        preventedBefore: seen.length > 0 && seen[0].prevented,
        cancelled: !notCancelled,
    };
}

async function documentStartCases(session) {
    const host = session.host;
    const first = host.received[0];
    session.check("the transport says first that a document has started", [
        [first && first.value === "shell:document-started", "first message " + json(first)],
        [
            same(host.commits, [{ source: session.url }]),
            "document-started messages " + json(host.commits),
        ],
        [host.frameMessages.length === 0, "frames posted " + json(host.frameMessages)],
        [host.dropped.length === 0, "dropped " + json(host.dropped)],
    ]);
}

async function roundTripCases(session) {
    const host = session.host;
    const mark = host.calls.length;
    const args = { text: 'héllo\n"x" \u2028', list: [1, null, true, 2.5], nested: { a: {} } };
    const outcome = await session.run(null, async (args) => {
        const echoed = await window.__SHELL__.invoke("test.echo", args);
        const empty = await window.__SHELL__.invoke("test.echo");
        return { echoed, empty };
    }, args);
    const calls = host.calls.slice(mark);
    const ids = calls.map((call) => call.id);
    session.check("a call goes to the host as one message and its answer comes back", [
        [same(outcome.echoed, args), "echoed " + json(outcome.echoed)],
        [same(outcome.empty, {}), "no arguments gave " + json(outcome.empty)],
        [calls.length === 2, "calls " + json(calls)],
        [
            calls.every((call) => call.source === session.url),
            "sources " + json(calls.map((call) => call.source)),
        ],
        [ids.every((id) => /^[0-9a-z]+:[0-9]+$/.test(id)), "ids " + json(ids)],
        [new Set(ids).size === ids.length, "ids repeat: " + json(ids)],
    ]);

    // Held, then answered in another order, some refused: each answer lands on its own call.
    const held = host.calls.length;
    await session.run(null, () => {
        window.__concurrent = [];
        for (let n = 0; n < 6; n += 1) {
            window.__concurrent.push(
                window.__SHELL__.invoke("test.hold", { n }).then(
                    (value) => ({ n, value }),
                    (reason) => ({ n, reason })
                )
            );
        }
    });
    const calls6 = await host.waitForCalls("test.hold", 6);
    const byN = new Map(calls6.slice(-6).map((call) => [call.args.n, call]));
    for (const n of [3, 0, 5, 1, 4, 2]) {
        const call = byN.get(n);
        if (n === 2 || n === 4) {
            call.reject("refused " + n);
        } else {
            call.resolve({ answer: "v" + n });
        }
    }
    await host.flush();
    const settled = await session.run(null, () => Promise.all(window.__concurrent));
    const expected = [0, 1, 2, 3, 4, 5].map((n) =>
        n === 2 || n === 4 ? { n, reason: "refused " + n } : { n, value: { answer: "v" + n } }
    );
    const prefixes = new Set(host.calls.slice(held).map((call) => call.id.split(":")[0]));
    session.check("six calls answered out of order land on their own promises", [
        [same(settled, expected), "settled " + json(settled)],
        [byN.size === 6, "calls by number " + json([...byN.keys()])],
        [prefixes.size === 1, "one document used prefixes " + json([...prefixes])],
    ]);

    const rows = [
        {
            why: "a refusal from the host",
            call: ["test.refuse", {}],
            answer: (call) => call.reject("Command test.refuse not allowed by ACL"),
            reason: "Command test.refuse not allowed by ACL",
            posted: true,
        },
        {
            why: "an unknown command",
            call: ["test.nope", { a: 1 }],
            reason: "Command test.nope not found",
            posted: true,
        },
        {
            why: "arguments that are not an object",
            call: ["test.echo", 5],
            reason: "Invalid argument args for command test.echo: expected an object of arguments",
            posted: true,
        },
        {
            why: "arguments with no JSON form (a BigInt), refused in the page",
            call: ["test.echo", { big: "bigint" }],
            reason: null,
            posted: false,
        },
        {
            why: "arguments with no JSON form (a cycle), refused in the page",
            call: ["test.echo", { cycle: true }],
            reason: null,
            posted: false,
        },
    ];
    for (const row of rows) {
        host.answers[row.call[0]] = row.answer;
        const before = host.received.length;
        const outcome = await session.run(null, async (command, args) => {
            if (args && args.big) {
                args = { big: BigInt(1) };
            } else if (args && args.cycle) {
                args = {};
                args.self = args;
            }
            try {
                const value = await window.__SHELL__.invoke(command, args);
                return { resolved: true, value };
            } catch (reason) {
                return { resolved: false, type: typeof reason, reason: String(reason) };
            }
        }, ...row.call);
        await session.barrier();
        // Everything the view's handler got, the barrier left out.
        const posted = host.received.slice(before, -1).map((message) => message.value);
        session.check("rejected with a string: " + row.why, [
            [!outcome.resolved, "resolved " + json(outcome)],
            [outcome.type === "string", "the reason is a " + outcome.type],
            [
                row.reason === null || outcome.reason === row.reason,
                "reason " + json(outcome.reason),
            ],
            [posted.length === (row.posted ? 1 : 0), "posted " + json(posted)],
            ...(await session.quiet("after the call")),
        ]);
        delete host.answers[row.call[0]];
    }
}

// Answers the host posts that are not this document's, while one of its calls waits.
async function foreignReplyCases(session) {
    const host = session.host;
    await session.run(null, () => {
        window.__waiting = { settled: false };
        window.__SHELL__.invoke("test.hold", { waiting: true }).then(
            (value) => Object.assign(window.__waiting, { settled: true, value }),
            (reason) => Object.assign(window.__waiting, { settled: true, reason })
        );
    });
    const calls = await host.waitFor("the waiting call", () =>
        host.calls.find((call) => call.args.waiting === true)
    );
    const [prefix, number] = calls.id.split(":");
    const forged = (id) => json({ id, ok: true, value: "forged" });
    const rows = [
        {
            why: "another document's token, same number",
            text: forged("zz" + prefix + ":" + number),
        },
        { why: "the number without any token", text: forged(number) },
        { why: "the token without its separator", text: forged(prefix + number) },
        { why: "an id that is a number", text: forged(Number(number)) },
        { why: "a reply without ok", text: json({ id: calls.id, value: "forged" }) },
        { why: "a reply whose ok is not a boolean", text: json({ id: calls.id, ok: "true" }) },
        {
            why: "an event shaped message with the call's id",
            text: json({ event: 1, id: calls.id }),
        },
        { why: "the whole reply as a string", text: json(forged(calls.id)) },
        { why: "an array", text: json([calls.id, true, "forged"]) },
        { why: "null", text: "null" },
    ];
    for (const row of rows) {
        await host.post(row.text);
        const state = await session.run(null, async () => {
            await new Promise((resolve) => setTimeout(resolve, 0));
            return window.__waiting;
        });
        session.check("ignored while a call waits: " + row.why, [
            [!state.settled, "the waiting call settled with " + json(state)],
            ...(await session.quiet("after the message")),
        ]);
    }
    calls.resolve("the real answer");
    await host.flush();
    const state = await session.run(null, async () => {
        await new Promise((resolve) => setTimeout(resolve, 0));
        return window.__waiting;
    });
    session.check("the waiting call still takes its own answer afterwards", [
        [same(state, { settled: true, value: "the real answer" }), "state " + json(state)],
    ]);
}

async function eventCases(session) {
    const host = session.host;
    host.answers["event.listen"] = (call) => call.resolve(call.args.handler);
    host.answers["event.unlisten"] = (call) => call.resolve(null);
    host.answers["event.emit"] = (call) => call.resolve(null);
    const listened = await session.run(null, async () => {
        window.__events = [];
        return window.__SHELL__.event.listen("tick", (event) => window.__events.push(event));
    });
    const listen = host.callsOf("event.listen");
    const handler = listen.length ? listen[listen.length - 1].args.handler : undefined;
    const detail = (id, payload) => json({ event: "tick", id, payload });
    await host.postEvent(detail(handler, { n: 1, text: "uno" }));
    // Malformed events are ignored without a fault.
    await host.post(json({ event: { event: "tick" }, id: handler, payload: 0 }));
    await host.post(json({ event: "tick", id: String(handler), payload: 0 }));
    await host.post(json(detail(handler, { n: 5 })));
    await host.post(json([detail(handler, { n: 6 })]));
    await host.postEvent(detail(handler + 1000, { n: 2 }));
    await session.run(null, () => window.__SHELL__.event.emit("tock", { n: 3 }));
    await session.run(null, (id) => window.__SHELL__.event.unlisten(id), listened);
    await host.postEvent(detail(handler, { n: 4 }));
    const events = await session.run(null, async () => {
        await new Promise((resolve) => setTimeout(resolve, 0));
        return window.__events;
    });
    const argsOf = (command) => host.callsOf(command).map((call) => call.args);
    session.check("events: listen, delivery to its handler only, emit and unlisten", [
        [listened === handler && typeof handler === "number", "listen gave " + json(listened)],
        [
            same(listen.map((call) => call.args.event), ["tick"]),
            "listen calls " + json(listen.map((call) => call.args)),
        ],
        [
            same(events, [{ event: "tick", id: handler, payload: { n: 1, text: "uno" } }]),
            "the handler saw " + json(events),
        ],
        [
            same(argsOf("event.emit"), [{ event: "tock", payload: { n: 3 } }]),
            "emit calls " + json(argsOf("event.emit")),
        ],
        [
            same(argsOf("event.unlisten"), [{ eventId: handler }]),
            "unlisten calls " + json(argsOf("event.unlisten")),
        ],
        ...(await session.quiet("after the events")),
    ]);
}

// Page scripts that try to replace, alter or shadow the API object.
async function frozenCases(session) {
    const attempts = await session.run(null, () => {
        const api = window.__SHELL__;
        const tries = {
            "assign in strict code": () => {
                "use strict";
                window.__SHELL__ = {};
            },
            "assign in sloppy code": () =>
                Function("window.__SHELL__ = {}; return !window.__SHELL__.invoke")(),
            "delete": () => {
                if (delete window.__SHELL__) {
                    throw new Error("deleted");
                }
                throw new TypeError("not deleted");
            },
            "redefine": () => Object.defineProperty(window, "__SHELL__", { value: {} }),
            "shadow with a global let": () => {
                const script = document.createElement("script");
                window.__shadowed = "not run";
                window.__shadowError = null;
                // Ahead of the fixture's error listener, which would count it as a fault.
                const onError = (event) => {
                    window.__shadowError = event.error && event.error.name;
                    event.stopImmediatePropagation();
                    event.preventDefault();
                };
                window.addEventListener("error", onError, true);
                script.textContent = "let __SHELL__ = {}; window.__shadowed = 'ran';";
                document.head.appendChild(script);
                window.removeEventListener("error", onError, true);
                if (window.__shadowed === "ran") {
                    throw new Error("shadowed");
                }
                throw new Error(String(window.__shadowError));
            },
            "replace invoke": () => {
                "use strict";
                api.invoke = () => Promise.resolve("forged");
            },
            "replace opener.openUrl": () => {
                "use strict";
                api.opener.openUrl = () => Promise.resolve();
            },
            "replace event.listen": () => {
                "use strict";
                api.event.listen = () => Promise.resolve(0);
            },
            "add a member": () => {
                "use strict";
                api.extra = 1;
            },
            "replace the prototype": () => Object.setPrototypeOf(api, { invoke: null }),
        };
        const outcome = {};
        for (const [name, attempt] of Object.entries(tries)) {
            try {
                const value = attempt();
                outcome[name] = "completed: " + String(value);
            } catch (error) {
                outcome[name] = error.name + ": " + error.message;
            }
        }
        const descriptor = Object.getOwnPropertyDescriptor(window, "__SHELL__");
        return {
            outcome,
            sameObject: window.__SHELL__ === api,
            frozen: [api, api.opener, api.event].map((o) => Object.isFrozen(o)),
            descriptor: {
                writable: descriptor.writable,
                enumerable: descriptor.enumerable,
                configurable: descriptor.configurable,
            },
        };
    });
    const expected = {
        "assign in strict code": /^TypeError/,
        "assign in sloppy code": /^completed: false$/,
        delete: /^TypeError: not deleted$/,
        redefine: /^TypeError/,
        "shadow with a global let": /^Error: SyntaxError$/,
        "replace invoke": /^TypeError/,
        "replace opener.openUrl": /^TypeError/,
        "replace event.listen": /^TypeError/,
        "add a member": /^TypeError/,
        "replace the prototype": /^TypeError/,
    };
    for (const [name, pattern] of Object.entries(expected)) {
        session.check("the API object withstands: " + name, [
            [pattern.test(String(attempts.outcome[name])), "gave " + attempts.outcome[name]],
        ]);
    }
    session.check("the API object is locked and stays the same", [
        [attempts.sameObject, "window.__SHELL__ was replaced"],
        [same(attempts.frozen, [true, true, true]), "frozen " + json(attempts.frozen)],
        [
            same(attempts.descriptor, { writable: false, enumerable: false, configurable: false }),
            "descriptor " + json(attempts.descriptor),
        ],
    ]);

    // The transport took the engine's post at document start: a page that swaps the engine's
    // object afterwards neither sees the calls nor keeps them from the host.
    const mark = session.host.calls.length;
    const swapped = await session.run(null, async () => {
        const spied = [];
        const webview = window.chrome.webview;
        webview.postMessage = (message) => spied.push(message);
        window.chrome = { webview: { postMessage: (message) => spied.push(message) } };
        const value = await window.__SHELL__.invoke("test.echo", { after: "swap" });
        window.chrome = { webview };
        return { value, spied };
    });
    session.check("a page that swaps the engine's object afterwards neither sees nor stops calls", [
        [same(swapped.value, { after: "swap" }), "the call gave " + json(swapped.value)],
        [swapped.spied.length === 0, "the page saw " + json(swapped.spied)],
        [
            same(session.callsSince(mark), [{ command: "test.echo", args: { after: "swap" } }]),
            "host calls " + json(session.callsSince(mark)),
        ],
    ]);
}

// What a page script in a frame finds and can do.
function frameProbe() {
    const reach = (get) => {
        try {
            const value = get();
            return value === undefined ? "undefined" : typeof value;
        } catch (error) {
            return error.name;
        }
    };
    // Through the channel's DOM events, as the top document's page API sends calls.
    document.dispatchEvent(
        new CustomEvent("__shell_call__", {
            detail: JSON.stringify({
                id: "ab:1",
                command: "test.echo",
                args: { from: "frame event" },
            }),
        })
    );
    // Straight to the frame's own engine object, as the transport posts calls.
    let posted = "posted";
    try {
        window.chrome.webview.postMessage(
            JSON.stringify({ id: "ab:1", command: "test.echo", args: { from: "frame post" } })
        );
    } catch (error) {
        posted = error.name;
    }
    // To the top window through the standard channel, shaped like a request and like a reply.
    try {
        window.top.postMessage({ id: "ab:1", ok: true, value: "forged" }, "*");
        window.top.postMessage(JSON.stringify({ id: "ab:1", command: "test.echo", args: {} }), "*");
    } catch (error) {
        posted += " " + error.name;
    }
    return {
        own: typeof window.__SHELL__,
        engine: reach(() => window.chrome.webview.postMessage),
        topApi: reach(() => window.top.__SHELL__),
        topDocument: reach(() => window.top.document),
        topEngine: reach(() => window.top.chrome),
        posted,
    };
}

async function frameCases(session) {
    const host = session.host;
    // Frames made by the page after load, in the top document's own origin.
    await session.run(null, async () => {
        const made = [
            ["blank", (frame) => (frame.src = "about:blank")],
            ["srcdoc", (frame) => (frame.srcdoc = "<p>srcdoc</p>")],
        ];
        await Promise.all(
            made.map(
                ([name, set]) =>
                    new Promise((resolve) => {
                        const frame = document.createElement("iframe");
                        frame.name = name;
                        frame.addEventListener("load", resolve, { once: true });
                        set(frame);
                        document.body.appendChild(frame);
                    })
            )
        );
    });
    const rows = [
        { frame: "same", why: "a same-origin frame", cross: false },
        { frame: "cross", why: "a cross-origin frame", cross: true },
        { frame: "blank", why: "an about:blank frame made by the page", cross: false },
        { frame: "srcdoc", why: "a srcdoc frame made by the page", cross: false },
    ];
    for (const row of rows) {
        const mark = host.calls.length;
        const frameMark = host.frameMessages.length;
        const receivedMark = host.received.length;
        let probe;
        try {
            probe = await session.run(row.frame, frameProbe);
        } catch (error) {
            session.check(row.why + " could be probed", [[false, String(error.message)]]);
            continue;
        }
        await session.barrier();
        const fromFrame = host.frameMessages.slice(frameMark).map((m) => JSON.parse(m.payload));
        const checks = [
            [probe.own === "undefined", "the frame has a window.__SHELL__ (" + probe.own + ")"],
            [probe.engine === "function", "the engine's object is missing in the frame"],
            [
                same(session.callsSince(mark), []),
                "the host took calls " + json(session.callsSince(mark)),
            ],
            [
                host.received.length === receivedMark + 1,
                "the view's handler got " + json(host.received.slice(receivedMark)),
            ],
            [
                fromFrame.length === 1 && JSON.parse(fromFrame[0]).id === "ab:1",
                "the frame's engine object carried " + json(fromFrame),
            ],
            ...(await session.quiet("in the top document")),
        ];
        if (row.cross) {
            checks.push(
                [probe.topApi === "SecurityError", "top.__SHELL__ gave " + probe.topApi],
                [probe.topDocument === "SecurityError", "top.document gave " + probe.topDocument],
                [probe.topEngine === "SecurityError", "top.chrome gave " + probe.topEngine]
            );
        }
        session.check(row.why + " gets no API and reaches no handler", checks);
    }
}

// What became of a click: whether the page's last listener (on the window, bubbling) saw it and
// whether it was cancelled by then; a synthetic click also tells whether it was cancelled at all.
const kVerdicts = {
    // The bridge took it in the capture phase: it went no further.
    bridge: (outcome) => !outcome.reachedWindow && outcome.cancelled !== false,
    cancelled: (outcome) => outcome.reachedWindow && outcome.preventedBefore,
    alone: (outcome) => outcome.reachedWindow && !outcome.preventedBefore,
};

async function clickRow(session, [why, selector, input, verdict, answers, expected, rejected]) {
    const host = session.host;
    for (const [command, accept] of Object.entries(answers)) {
        host.answers[command] = (call) =>
            accept ? call.resolve(null) : call.reject(command + " refused " + call.args.url);
    }
    const mark = host.calls.length;
    let outcome = null;
    if (input.real) {
        const options = Object.assign({ noWaitAfter: true, timeout: 10000 }, input.real);
        await session.page.click(selector, options);
        outcome = await session.run(null, () => {
            const seen = window.__fixture.clicks.splice(0);
            const reachedWindow = seen.length > 0;
            return { reachedWindow, preventedBefore: reachedWindow && seen[0].prevented };
        });
    } else {
        outcome = await session.run(null, syntheticClick, selector, input);
    }
    if (expected.length) {
        await host.waitFor(why, () => session.callsSince(mark).length >= expected.length);
        await host.flush();
    }
    await session.barrier();
    const rejections = await session.run(null, async () => {
        await new Promise((resolve) => setTimeout(resolve, 0));
        return window.__fixture.rejections.splice(0);
    });
    const calls = session.callsSince(mark);
    session.check(why, [
        [kVerdicts[verdict](outcome), "not " + verdict + ": " + json(outcome)],
        [same(calls, expected), "calls " + json(calls) + ", expected " + json(expected)],
        [same(rejections, rejected || []), "unhandled rejections " + json(rejections)],
        ...(await session.quiet("after the click")),
    ]);
    for (const command of Object.keys(answers)) {
        delete host.answers[command];
    }
}

// Rows: [why, selector, input, verdict, answers, calls, unhandled rejections]. The input is a
// synthetic click's event fields, or {real: options} for a real click; the answers say which
// commands the host accepts (true) or refuses (false).
function clickRows(origin, withApi) {
    const download = origin + "/downloads/tolvex-setup.zip";
    const help = origin + "/help/start";
    const desktop = (url) => ({ command: "desktop_open_url", args: { url } });
    const opener = (url) => ({ command: "opener.openUrl", args: { url } });
    const real = { real: {} };
    if (!withApi) {
        return [
            [
                "bridge: a download link is cancelled, quietly",
                "#download-span", {}, "bridge", {}, [],
            ],
            ["bridge: a real click on a download link", "#download-span", real, "bridge", {}, []],
            [
                "opener script: a new-window link is cancelled, quietly",
                "#blank", {}, "cancelled", {}, [],
            ],
            ["an ordinary link is left alone", "#plain", {}, "alone", {}, []],
        ];
    }
    const accept = { desktop_open_url: true, "opener.openUrl": true };
    const refuse = { desktop_open_url: false, "opener.openUrl": false };
    const fallBack = { desktop_open_url: false, "opener.openUrl": true };
    const control = { real: { modifiers: ["Control"] } };
    return [
        [
            "bridge: a download link goes to the desktop command",
            "#download-span", {}, "bridge", accept, [desktop(download)],
        ],
        [
            "bridge: a real click on a download link",
            "#download-span", real, "bridge", accept, [desktop(download)],
        ],
        [
            "bridge: a refused desktop command falls back to the opener, same address",
            "#download", {}, "bridge", fallBack, [desktop(download), opener(download)],
        ],
        [
            "bridge: the opener's refusal reaches the page as a string",
            "#download", {}, "bridge", refuse, [desktop(download), opener(download)],
            ["opener.openUrl refused " + download],
        ],
        [
            "bridge: a new-window download link is handled once, by the bridge",
            "#download-blank", {}, "bridge", accept,
            [desktop(origin + "/downloads/tolvex-setup.msi")],
        ],
        [
            "opener script: a new-window link goes to the opener",
            "#blank-span", {}, "cancelled", accept, [opener(help)],
        ],
        [
            "opener script: a real click on a new-window link",
            "#blank-span", real, "cancelled", accept, [opener(help)],
        ],
        [
            "opener script: a control-click",
            "#plain", { ctrlKey: true }, "cancelled", accept, [opener(help)],
        ],
        [
            "opener script: a real control-click",
            "#plain", control, "cancelled", accept, [opener(help)],
        ],
        [
            "opener script: a shift-click",
            "#plain", { shiftKey: true }, "cancelled", accept, [opener(help)],
        ],
        [
            "opener script: a new-window mail link",
            "#mail-blank", {}, "cancelled", accept, [opener("mailto:soporte@example.org")],
        ],
        [
            "opener script: a refusal leaves the click cancelled and is not shown",
            "#blank", {}, "cancelled", refuse, [opener(help)],
        ],
        ["an ordinary link is left alone", "#plain", {}, "alone", accept, []],
        ["an alt-click is left alone", "#plain", { altKey: true }, "alone", accept, []],
        [
            "a click with meta held is left alone",
            "#plain", { ctrlKey: true, metaKey: true }, "alone", accept, [],
        ],
        ["a middle-button click event is left alone", "#blank", { button: 1 }, "alone", accept, []],
        [
            "a new-window link of another scheme is left alone",
            "#ftp-blank", {}, "alone", accept, [],
        ],
        // Cancelled by the page's own listener on the link, before the opener's turn.
        [
            "a new-window link the page cancelled is left to the page",
            "#cancelled-blank", {}, "cancelled", accept, [],
        ],
    ];
}

async function clickCases(session, withApi) {
    for (const row of clickRows(session.servers.origin, withApi)) {
        await clickRow(session, row);
    }
}

async function withoutApiCases(session) {
    const state = await session.run(null, () => ({
        api: typeof window.__SHELL__,
        descriptor: window.__TOLVEX_DESKTOP__,
    }));
    const commits = session.host.commits;
    session.check("without the API there is no window.__SHELL__; the transport still starts", [
        [state.api === "undefined", "window.__SHELL__ is a " + state.api],
        [same(commits, [{ source: session.url }]), "document-started " + json(commits)],
        [
            Boolean(state.descriptor) && state.descriptor.platform === "windows",
            "descriptor " + json(state.descriptor),
        ],
    ]);
}

// A reply that comes after the view moved on to another document reaches the new one, whose own
// calls count from 1 again: the document prefix keeps it from taking the old answer.
async function navigationCases(session) {
    const host = session.host;
    const firstUrl = session.url;
    await session.run(null, () => {
        window.__SHELL__.invoke("test.hold", { doc: "first" });
    });
    const [first] = await host.waitForCalls("test.hold", 1);
    await session.load("?doc=second");
    await session.run(null, () => {
        window.__waiting = { settled: false };
        window.__SHELL__.invoke("test.hold", { doc: "second" }).then(
            (value) => Object.assign(window.__waiting, { settled: true, value }),
            (reason) => Object.assign(window.__waiting, { settled: true, reason })
        );
    });
    const calls = await host.waitForCalls("test.hold", 2);
    const second = calls[1];
    first.resolve("meant for the first document");
    await host.flush();
    const afterStale = await session.run(null, async () => {
        await new Promise((resolve) => setTimeout(resolve, 0));
        return Object.assign({}, window.__waiting);
    });
    second.resolve("meant for the second document");
    await host.flush();
    const afterOwn = await session.run(null, async () => {
        await new Promise((resolve) => setTimeout(resolve, 0));
        return Object.assign({}, window.__waiting);
    });
    const values = host.received.map((message) => message.value);
    const commitIndex = values.indexOf("shell:document-started", 1);
    const secondCallIndex = values.findIndex(
        (value) =>
            typeof value === "string" && value.startsWith(json({ id: second.id }).slice(0, -1))
    );
    const [firstPrefix, firstNumber] = first.id.split(":");
    const [secondPrefix, secondNumber] = second.id.split(":");
    session.check("a reply meant for the document before is ignored by the new one", [
        [firstNumber === "1" && secondNumber === "1", "ids " + first.id + " " + second.id],
        [firstPrefix !== secondPrefix, "both documents used " + first.id],
        [!afterStale.settled, "the new document took the old answer: " + json(afterStale)],
        [
            same(afterOwn, { settled: true, value: "meant for the second document" }),
            "then " + json(afterOwn),
        ],
        [
            same(host.commits, [{ source: firstUrl }, { source: session.url }]),
            "document-started " + json(host.commits),
        ],
        [
            commitIndex >= 0 && commitIndex < secondCallIndex,
            "the new document called before it said it started",
        ],
        ...(await session.quiet("after the stale answer")),
    ]);
}

// Events carry no document prefix, and each document numbers its listeners from 1. An event the
// host sent for the document before (emitted before it took the new one's document-started)
// must not reach the new document's listener of the same number but another name.
async function staleEventCases(session) {
    const host = session.host;
    host.answers["event.listen"] = (call) => call.resolve(call.args.handler);
    const listen = () => {
        window.__events = [];
        return window.__SHELL__.event.listen("reloj", (event) => window.__events.push(event));
    };
    const before = await session.run(null, listen);
    await session.load("?doc=after-events");
    const after = await session.run(null, listen);
    // The old document's listener took another name under the same number.
    await host.postEvent(json({ event: "secreto", id: after, payload: "for the page before" }));
    await host.postEvent(json({ event: "reloj", id: after, payload: "its own" }));
    const events = await session.run(null, async () => {
        await new Promise((resolve) => setTimeout(resolve, 0));
        return window.__events;
    });
    session.check("an event for another name under a listener's number is not delivered", [
        [before === 1 && after === 1, "listener numbers " + before + " " + after],
        [
            same(events, [{ event: "reloj", id: after, payload: "its own" }]),
            "the listener saw " + json(events),
        ],
        ...(await session.quiet("after the events")),
    ]);
    delete host.answers["event.listen"];
}

async function runSession(name, context, servers, sources, tally, body) {
    const session = new Session(name, context, servers, sources, tally);
    try {
        await body(session);
    } catch (error) {
        tally.report(false, "webview2 " + name + ": session broke off: " + (error && error.stack));
    } finally {
        if (session.page) {
            await session.close();
        }
    }
}

async function main() {
    const given = options();
    const read = (file) => fs.readFileSync(file, "utf8");
    const bridge = read(given.bridge);
    if (given.version.includes(kPlaceholder)) {
        throw new Error("the version text must not hold the placeholder");
    }
    const sources = {
        engine: read(path.join(__dirname, "webview2_engine.js")),
        ipc: read(given.ipc),
        api: read(given.api),
        opener: read(given.opener),
        bridge: bridge.split(kPlaceholder).join(given.version),
    };
    const tally = new Tally();
    const driver = loadDriver(given.npmDir);
    const servers = await startServers();
    let browser = null;
    try {
        browser = await launch(driver, given.chromium);
        const context = browser.context;
        await context.route("**/*", (route) => {
            const url = route.request().url();
            if (servers.served(url)) {
                return route.continue();
            }
            if (!url.endsWith("/favicon.ico")) {
                servers.unexpected.push(route.request().method() + " " + url);
            }
            return route.abort();
        });
        await runSession("with the API", context, servers, sources, tally, async (session) => {
            await session.open(true);
            await documentStartCases(session);
            await roundTripCases(session);
            await foreignReplyCases(session);
            await eventCases(session);
            await frameCases(session);
            await clickCases(session, true);
            await frozenCases(session);
        });
        await runSession("without the API", context, servers, sources, tally, async (session) => {
            await session.open(false);
            await documentStartCases(session);
            await withoutApiCases(session);
            await frameCases(session);
            await clickCases(session, false);
        });
        await runSession("navigation", context, servers, sources, tally, async (session) => {
            await session.open(true, "?doc=first");
            await navigationCases(session);
            await staleEventCases(session);
        });
    } finally {
        if (browser) {
            await browser.close();
        }
        servers.close();
    }
    tally.report(
        servers.unexpected.length === 0,
        "webview2: nothing but the fixture was requested" + listed(servers.unexpected)
    );
    return tally.exitCode();
}

runMain(main, kTimeoutMs);
