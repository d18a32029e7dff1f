// In-page test cases for the desktop bridge script, shared by the WebKitGTK and Chromium runners.
//
// A runner loads fixture.html, evaluates this file, and then, in that one document:
//   __bridgeHarness.prepare(session, version)   before the bridge script has run
//   evaluate the bridge script, placeholder replaced by `version`
//   __bridgeHarness.between()
//   evaluate the bridge script again, placeholder replaced by __bridgeHarness.secondVersion
//   await __bridgeHarness.run(session)          -> {passed, failed, lines}
// Chromium also drives real input through trustedTargets(), armTrusted() and checkTrusted(),
// then reads summary(). The runners themselves fail the run when the window navigates.
(function () {
    "use strict";

    const kSecondVersion = "second-evaluation";
    const kCommandRefusal = "Command desktop_open_url not allowed by ACL";
    const kSettleMs = 40;
    const kGuard = "__TOLVEX_DESKTOP_BRIDGE__";
    const kDescriptor = "__TOLVEX_DESKTOP__";

    // Listener labels a click leaves when it takes its normal course through the fixture.
    const kThroughLink = [
        "area:capture",
        "link:capture",
        "link:bubble",
        "area:bubble",
        "document:bubble",
    ];
    const kThroughArea = ["area:capture", "area:bubble", "document:bubble"];

    const state = {
        session: "",
        version: "",
        fixtureHref: "",
        keysBefore: [],
        namesBefore: [],
        staleDescriptor: null,
        firstDescriptor: undefined,
        beforeInstall: null,
        log: [],
        errors: [],
        rejections: [],
        auxclicks: 0,
        prevented: null,
        armed: null,
    };
    const results = [];

    // `checks` are [holds, message] pairs; the case fails with the messages of those that do not.
    function record(name, checks) {
        const problems = checks.filter(([holds]) => !holds).map(([, message]) => message);
        results.push({ name, ok: problems.length === 0, detail: problems.join("; ") });
    }

    function settle() {
        return new Promise((resolve) => setTimeout(resolve, kSettleMs));
    }

    function resetObservations() {
        state.log = [];
        state.errors = [];
        state.rejections = [];
        state.auxclicks = 0;
        state.prevented = null;
    }

    function sameList(a, b) {
        return a.length === b.length && a.every((item, i) => item === b[i]);
    }

    function added(before, after) {
        return after.filter((name) => !before.includes(name)).sort();
    }

    function json(value) {
        return JSON.stringify(value);
    }

    // A stand-in for the shell's page-side object. `invoke` and `opener.openUrl` each accept,
    // refuse (rejecting with a string, as the shell does) or are absent; every call is recorded.
    function makeShell(mode) {
        const shell = { calls: [] };
        if (mode.invoke) {
            shell.invoke = function (command, args) {
                const isObject = args !== null && typeof args === "object";
                shell.calls.push({
                    op: "invoke",
                    command,
                    argKeys: isObject ? Object.keys(args) : null,
                    url: isObject ? args.url : undefined,
                });
                return mode.invoke === "refuse"
                    ? Promise.reject(kCommandRefusal)
                    : Promise.resolve(null);
            };
        }
        if (mode.opener) {
            shell.opener = {
                openUrl(url) {
                    shell.calls.push({ op: "openUrl", url });
                    return mode.opener === "refuse"
                        ? Promise.reject("Not allowed to open url " + url)
                        : Promise.resolve();
                },
            };
        }
        return shell;
    }

    function useShell(shell) {
        if (shell) {
            window.__SHELL__ = shell;
        } else {
            delete window.__SHELL__;
        }
    }

    function acceptingShell() {
        const shell = makeShell({ invoke: "accept", opener: "accept" });
        useShell(shell);
        return shell;
    }

    function commandCall(url) {
        return { op: "invoke", command: "desktop_open_url", argKeys: ["url"], url };
    }

    function listen(element, label) {
        element.addEventListener("click", () => state.log.push(label + ":capture"), true);
        element.addEventListener("click", () => state.log.push(label + ":bubble"), false);
    }

    // Page-side observers, registered before the bridge as a page's own script would be.
    function installObservers() {
        listen(document.getElementById("area"), "area");
        for (const id of ["download", "plain", "no-href", "svg-link"]) {
            listen(document.getElementById(id), "link");
        }
        // A click that reaches the document's bubble phase was left alone; it is cancelled here
        // so that the fixture stays loaded.
        document.addEventListener("click", (event) => {
            state.log.push(event.defaultPrevented ? "document:prevented" : "document:bubble");
            event.preventDefault();
        });
        // A middle button gives no click; cancelling it keeps it from opening a tab.
        document.addEventListener("auxclick", (event) => {
            state.auxclicks += 1;
            event.preventDefault();
        });
        window.addEventListener("error", (event) => state.errors.push(String(event.message)));
        window.addEventListener("unhandledrejection", (event) => {
            state.rejections.push(event.reason);
            event.preventDefault();
        });
    }

    function addLink(href) {
        const link = document.createElement("a");
        link.setAttribute("href", href);
        const span = document.createElement("span");
        span.textContent = "enlace";
        link.appendChild(span);
        document.getElementById("area").appendChild(link);
        listen(link, "link");
        return link;
    }

    function observed(cancelled) {
        return {
            cancelled,
            log: state.log.slice(),
            errors: state.errors.slice(),
            rejections: state.rejections.slice(),
        };
    }

    // Dispatches a synthetic click on `target` and waits for the bridge's asynchronous part.
    async function click(target, init) {
        resetObservations();
        const options = { bubbles: true, cancelable: true, composed: true };
        const notCancelled = target.dispatchEvent(
            new MouseEvent("click", Object.assign(options, init || {}))
        );
        await settle();
        return observed(!notCancelled);
    }

    function takenOver(outcome) {
        return [
            [outcome.cancelled, "default action not cancelled"],
            [outcome.log.length === 0, "page listeners saw the click: " + outcome.log.join(",")],
            [outcome.errors.length === 0, "errors: " + outcome.errors.join(",")],
        ];
    }

    function leftAlone(outcome, shell, expectedLog) {
        return [
            [
                sameList(outcome.log, expectedLog),
                "listeners " + outcome.log.join(",") + ", expected " + expectedLog.join(","),
            ],
            [shell.calls.length === 0, "the shell was called: " + json(shell.calls)],
            [outcome.errors.length === 0, "errors: " + outcome.errors.join(",")],
        ];
    }

    function callsWere(shell, expected) {
        return [
            [
                json(shell.calls) === json(expected),
                "calls " + json(shell.calls) + ", expected " + json(expected),
            ],
        ];
    }

    function openedWithCommand(shell, url) {
        return callsWere(shell, [commandCall(url)]);
    }

    async function installCases() {
        const keysAdded = added(state.keysBefore, Object.keys(window));
        const namesAdded = added(state.namesBefore, Object.getOwnPropertyNames(window));
        const expectedAdded = state.staleDescriptor ? [kGuard] : [kDescriptor, kGuard].sort();
        record("install: only the guard and the descriptor are added to the window", [
            [sameList(keysAdded, expectedAdded), "Object.keys added " + keysAdded.join(",")],
            [sameList(namesAdded, expectedAdded), "own names added " + namesAdded.join(",")],
        ]);

        // Top-level let/const would not show on the window but would still be global.
        const reachable = ["shouldOpenExternally", "openExternal", "resolvedHref", "kStoreHosts"];
        const leaked = reachable.filter((name) => (0, eval)("typeof " + name) !== "undefined");
        record("install: the helpers are not reachable from page scripts", [
            [leaked.length === 0, "reachable: " + leaked.join(",")],
        ]);

        record("install: the guard is set to true", [
            [window[kGuard] === true, "guard is " + String(window[kGuard])],
        ]);

        const descriptor = window[kDescriptor];
        const isObject = descriptor !== null && typeof descriptor === "object";
        const members = isObject ? Object.keys(descriptor) : [];
        record('install: the descriptor is a plain writable {platform: "windows", version}', [
            [isObject, "no descriptor object"],
            [isObject && Object.getPrototypeOf(descriptor) === Object.prototype, "not plain"],
            [sameList(members, ["platform", "version"]), "members " + members.join(",")],
            [isObject && descriptor.platform === "windows", "platform " + json(descriptor)],
            [
                isObject && Object.isExtensible(descriptor) && !Object.isSealed(descriptor),
                "the descriptor is locked",
            ],
        ]);

        const version = isObject ? descriptor.version : undefined;
        record("install: the version is the replaced text", [
            [version === state.version, "version " + json(version) + ", expected " + state.version],
            [!String(version).includes("__VERSION__"), "the placeholder was left"],
        ]);

        record("install: a second evaluation keeps the first descriptor", [
            [descriptor === state.firstDescriptor, "the descriptor object was replaced"],
            [version !== kSecondVersion, "the version came from the second evaluation"],
        ]);

        if (state.staleDescriptor) {
            record("install: a descriptor the page set beforehand is replaced", [
                [state.firstDescriptor !== state.staleDescriptor, "the page's object was kept"],
                [state.staleDescriptor.platform === "stale", "the page's object was modified"],
            ]);
        }

        // Both listeners would see the click (stopPropagation does not stop a second listener
        // on the same node), so one command call means one listener.
        const shell = acceptingShell();
        const outcome = await click(document.getElementById("download"));
        record("install: a second evaluation adds no second listener", [
            ...takenOver(outcome),
            ...openedWithCommand(shell, location.origin + "/downloads/tolvex-setup.zip"),
        ]);
    }

    async function targetCases() {
        const origin = location.origin;
        const download = origin + "/downloads/tolvex-setup.zip";
        const byId = (id) => () => document.getElementById(id);

        if (state.beforeInstall) {
            const log = state.beforeInstall.log;
            record("target: a click before the script has run is not taken over", [
                [sameList(log, kThroughLink), "listeners " + log.join(",")],
            ]);
        }

        const takenRows = [
            { target: byId("download"), url: download, why: "the anchor itself" },
            { target: byId("download-span"), url: download, why: "a span inside the anchor" },
            { target: byId("download-bold"), url: download, why: "an element two levels inside" },
            { target: byId("download-img"), url: download, why: "an image inside the anchor" },
            {
                target: byId("svg-text"),
                url: origin + "/downloads/chart.svg",
                why: "text inside an SVG anchor",
            },
        ];
        for (const row of takenRows) {
            const shell = acceptingShell();
            const outcome = await click(row.target());
            record("target: " + row.why + " is taken over", [
                ...takenOver(outcome),
                ...openedWithCommand(shell, row.url),
            ]);
        }

        const aloneRows = [
            { target: byId("plain-span"), log: kThroughLink, why: "a link the rule leaves" },
            { target: byId("no-href-span"), log: kThroughLink, why: "an anchor without href" },
            { target: byId("outside"), log: kThroughArea, why: "a click outside any anchor" },
            {
                target: () => document.getElementById("download-span").firstChild,
                log: kThroughLink,
                why: "a target that is not an element (a text node in a download link)",
            },
            { target: () => document, log: ["document:bubble"], why: "the document as target" },
        ];
        for (const row of aloneRows) {
            const shell = acceptingShell();
            const outcome = await click(row.target());
            record("target: " + row.why + " is left alone", leftAlone(outcome, shell, row.log));
        }

        const inputRows = [
            { init: { ctrlKey: true }, why: "control held" },
            { init: { shiftKey: true }, why: "shift held" },
            { init: { altKey: true, metaKey: true }, why: "alt and meta held" },
            { init: { button: 1, buttons: 4 }, why: "the middle button" },
            { init: { button: 2, buttons: 2 }, why: "the secondary button" },
            { init: { detail: 2 }, why: "a double click's second click" },
        ];
        for (const row of inputRows) {
            const shell = acceptingShell();
            const outcome = await click(document.getElementById("download-span"), row.init);
            record("target: taken over with " + row.why, [
                ...takenOver(outcome),
                ...openedWithCommand(shell, download),
            ]);
        }

        const base = document.createElement("base");
        base.href = "https://cdn.example.test/sub/page.html";
        document.head.appendChild(base);
        const shell = acceptingShell();
        const link = addLink("files/downloads/x.zip");
        const outcome = await click(link);
        link.remove();
        base.remove();
        record("target: a relative href is resolved against the document's base address", [
            ...takenOver(outcome),
            ...openedWithCommand(shell, "https://cdn.example.test/sub/files/downloads/x.zip"),
        ]);
    }

    // Rows: [href, verdict, why]. The verdict is null when the link is left alone, true when it is
    // taken over and handed on as written, or the absolute address it is handed on as.
    function ruleRows() {
        const origin = location.origin;
        const page = "https://example.org";
        return [
            ["/downloads/x.zip", origin + "/downloads/x.zip", "a root-relative download path"],
            ["downloads/notes.txt", origin + "/downloads/notes.txt", "a path-relative one"],
            [
                "//files.example.org/downloads/a",
                location.protocol + "//files.example.org/downloads/a",
                "a scheme-relative address takes the page's scheme",
            ],
            [page + "/a/Downloads/x.zip", true, "the path is lower-cased before the test"],
            [page + "/DOWNLOADS/", true, "an all-capital download segment"],
            [page + "/downloads", null, "no slash after the segment"],
            [page + "/x?next=/downloads/", null, "the query is not part of the path"],
            [page + "/x#/downloads/", null, "the fragment is not part of the path"],
            [page + "/%64ownloads/x", null, "percent-escapes in the path are not decoded"],
            [page + "/setup.exe", true, "an installer"],
            [page + "/SETUP.EXE", true, "an installer in capitals"],
            [page + "/Tolvex.MsI", true, "a package in mixed case"],
            [page + "/setup.exe?v=2#top", true, "an installer with a query and a fragment"],
            [page + "/setup.exe.txt", null, "the suffix must end the path"],
            [page + "/setup.exe/", null, "a trailing slash ends the path"],
            [page + "/get?file=setup.msi", null, "an installer name in the query only"],
            [page + "/f?disposition=attachment", true, "exact attachment parameter"],
            [page + "/f?a=1&disposition=attachment", true, "attachment parameter after another"],
            [page + "/f?disposition=%61ttachment", true, "the value is compared decoded"],
            [page + "/f?DISPOSITION=attachment", null, "the name is case-sensitive"],
            [page + "/f?disposition=ATTACHMENT", null, "the value is case-sensitive"],
            [page + "/f?xdisposition=attachment", null, "a longer name does not count"],
            [page + "/f?disposition=attachments", null, "a longer value does not count"],
            [
                page + "/f?disposition=inline&disposition=attachment",
                null,
                "only the first disposition counts (the second is attachment)",
            ],
            [
                page + "/f?disposition=attachment&disposition=inline",
                true,
                "only the first disposition counts (the first is attachment)",
            ],
            [page + "/f#disposition=attachment", null, "a fragment is not a query"],
            ["https://play.google.com/store/apps/details?id=com.tolvex.app", true, "Play store"],
            ["https://apps.apple.com/app/id1", true, "the App Store"],
            ["https://APPS.Apple.COM/app", "https://apps.apple.com/app", "a store in capitals"],
            ["x-store://PLAY.GOOGLE.COM/details", true, "an opaque host is lower-cased here"],
            ["https://m.play.google.com/store", true, "a host that contains the store host"],
            ["https://www.example.org/apps.apple.com", null, "a store name in the path"],
            ["https://google.com/play", null, "another host of the store's maker"],
            [page + "/page", null, "an ordinary page"],
            ["mailto:someone@example.org", null, "mail addresses are not selected in the page"],
            ["https://exa<mple.org/downloads/x.zip", null, "a forbidden code point in the host"],
            ["https://ex%ample.org/downloads/x.zip", null, "an invalid escape in the host"],
            ["https://example.org:99999/downloads/x.zip", null, "an unparsable port"],
            ["http://[::1/downloads/x.exe", null, "an unparsable IPv6 literal"],
        ];
    }

    // Each row's href goes on a new anchor under #area whose span is clicked.
    async function ruleCases() {
        for (const [href, verdict, why] of ruleRows()) {
            const shell = acceptingShell();
            const link = addLink(href);
            const outcome = await click(link.firstChild);
            link.remove();
            const url = verdict === true ? href : verdict;
            record(
                "rule: " + why + " [" + href + "]",
                url
                    ? [...takenOver(outcome), ...openedWithCommand(shell, url)]
                    : leftAlone(outcome, shell, kThroughLink)
            );
        }
    }

    async function shellCases() {
        const download = location.origin + "/downloads/tolvex-setup.zip";
        const opened = { op: "openUrl", url: download };
        const rows = [
            {
                mode: { invoke: "refuse", opener: "accept" },
                calls: [commandCall(download), opened],
                rejections: [],
                why: "a refused command falls back to the opener with the same address",
            },
            {
                mode: { invoke: "refuse", opener: "refuse" },
                calls: [commandCall(download), opened],
                rejections: ["Not allowed to open url " + download],
                why: "the opener's rejection is not caught",
            },
            {
                mode: { invoke: null, opener: "accept" },
                calls: [opened],
                rejections: [],
                why: "a shell without the command call uses the opener",
            },
            {
                mode: { invoke: "refuse", opener: null },
                calls: [commandCall(download)],
                rejections: [],
                why: "a refused command and no opener end quietly",
            },
        ];
        for (const row of rows) {
            const shell = makeShell(row.mode);
            useShell(shell);
            const outcome = await click(document.getElementById("download"));
            record("shell: " + row.why, [
                ...takenOver(outcome),
                ...callsWere(shell, row.calls),
                [
                    sameList(outcome.rejections, row.rejections),
                    "unhandled rejections " + json(outcome.rejections),
                ],
            ]);
        }

        useShell(null);
        let thrown = null;
        let outcome = observed(false);
        try {
            outcome = await click(document.getElementById("download"));
        } catch (error) {
            thrown = error;
        }
        record("shell: without any shell object the click is still cancelled, quietly", [
            [thrown === null, "the click threw " + String(thrown)],
            ...takenOver(outcome),
            [outcome.rejections.length === 0, "unhandled rejections " + json(outcome.rejections)],
        ]);

        const first = acceptingShell();
        const second = acceptingShell();
        const replaced = await click(document.getElementById("download"));
        record("shell: the object present at click time is the one used", [
            ...takenOver(replaced),
            ...openedWithCommand(second, download),
            [first.calls.length === 0, "a replaced shell object was used"],
        ]);
    }

    // Real input, for the drivers that can produce it. The outcome of a real click cannot come
    // from dispatchEvent, so `state.prevented` (see between()) tells whether it was cancelled.
    const trusted = {
        "trusted: a real click on a span in a download link is taken over": {
            selector: "#download-span",
            options: {},
            checks: (shell, outcome) => [
                ...takenOver(outcome),
                ...openedWithCommand(shell, location.origin + "/downloads/tolvex-setup.zip"),
            ],
        },
        "trusted: a real control-click on the image in a download link is taken over": {
            selector: "#download-img",
            options: { modifiers: ["Control"] },
            checks: (shell, outcome) => [
                ...takenOver(outcome),
                ...openedWithCommand(shell, location.origin + "/downloads/tolvex-setup.zip"),
            ],
        },
        "trusted: a real click on an ordinary link is left alone": {
            selector: "#plain-span",
            options: {},
            checks: (shell, outcome) => leftAlone(outcome, shell, kThroughLink),
        },
        "trusted: a middle-button press gives no click and is not handled": {
            selector: "#download-span",
            options: { button: "middle" },
            checks: (shell, outcome) => [
                ...leftAlone(outcome, shell, []),
                [state.auxclicks === 1, "auxclick seen " + state.auxclicks + " times"],
            ],
        },
    };

    window.__bridgeHarness = {
        secondVersion: kSecondVersion,

        prepare(session, version) {
            state.session = session;
            state.version = version;
            state.fixtureHref = location.href;
            installObservers();
            if (session === "stale-descriptor") {
                state.staleDescriptor = { platform: "stale", version: "0" };
                window[kDescriptor] = state.staleDescriptor;
            }
            if (session === "main") {
                // Before installation a click takes its normal course: it reaches the document's
                // bubble phase uncancelled (where the observer cancels it).
                resetObservations();
                document
                    .getElementById("download-span")
                    .dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
                state.beforeInstall = { log: state.log.slice() };
            }
            state.keysBefore = Object.keys(window);
            state.namesBefore = Object.getOwnPropertyNames(window);
        },

        between() {
            state.firstDescriptor = window[kDescriptor];
            // Registered after the bridge's capture listener on the same node, so it runs right
            // after it and sees whether the click was cancelled, even for real input.
            document.addEventListener(
                "click",
                (event) => {
                    state.prevented = event.defaultPrevented;
                },
                true
            );
        },

        async run(session) {
            try {
                if (session !== state.session) {
                    throw new Error("run(" + session + ") after prepare(" + state.session + ")");
                }
                await installCases();
                if (session === "main") {
                    await targetCases();
                    await ruleCases();
                    await shellCases();
                }
                record("the window stayed on the fixture page", [
                    [location.href === state.fixtureHref, "now at " + location.href],
                ]);
            } catch (error) {
                const text = String((error && error.stack) || error);
                record("the harness ran to the end", [[false, text]]);
            }
            return this.summary();
        },

        summary() {
            const passed = results.filter((r) => r.ok).length;
            return {
                passed,
                failed: results.length - passed,
                lines: results.map((r) =>
                    r.ok ? "ok - " + r.name : "FAIL - " + r.name + ": " + r.detail
                ),
            };
        },

        trustedTargets() {
            return Object.keys(trusted).map((name) => ({
                name,
                selector: trusted[name].selector,
                options: trusted[name].options,
            }));
        },

        armTrusted(name) {
            state.armed = { name, shell: acceptingShell() };
            resetObservations();
        },

        async checkTrusted(name) {
            await settle();
            const armed = state.armed;
            state.armed = null;
            if (!armed || armed.name !== name) {
                record(name, [[false, "not armed"]]);
                return;
            }
            record(name, trusted[name].checks(armed.shell, observed(state.prevented === true)));
        },
    };
})();
