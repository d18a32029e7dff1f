// Differential test of our URL parser against the URL Standard's reference implementation.
//
//   node run_differential.js --url-inspect <url_inspect> --conformance <dir> --npm-dir <dir>
//                            [--seed N] [--count N] [--report <file>]
//
// The corpus (generate.js) goes through url_inspect and through the reference parser (whatwg-url,
// pinned in package-lock.json, installed with `npm ci` into --npm-dir). Both must give the same
// getters or both fail. A disagreement passes only when it is of a class that
// known_differences.json lists, with its reason; any other fails the test. The reference is first
// run on the conformance data itself, so that a reference that does not follow it fails loudly
// instead of passing for a difference of ours. (whatwg-url 17, the first release that follows this
// conformance data, names Node.js 22 in its engines; npm warns on the machine's Node.js 20, and
// that self-check is what shows it runs right there.)
"use strict";

const childProcess = require("child_process");
const fs = require("fs");
const path = require("path");
const { generate } = require("./generate.js");
const { installFromLock } = require("../support/npm_lock.js");

const kGetters = ["href", "protocol", "username", "password", "host", "hostname", "port",
    "pathname", "search", "hash"];

function parseArguments(argv) {
    const options = { seed: "20261217", count: "100000" };
    for (let i = 2; i + 1 < argv.length; i += 2) {
        const name = argv[i].replace(/^--/, "").replace(/-(.)/g, (_, c) => c.toUpperCase());
        options[name] = argv[i + 1];
    }
    for (const required of ["urlInspect", "conformance", "npmDir"]) {
        if (!options[required]) throw new Error("missing --" + required.replace(/[A-Z]/g, (c) => "-" + c.toLowerCase()));
    }
    return options;
}

// Installs the pinned reference into `where` unless the install there was made from this very lock.
function loadReference(where) {
    const modules = installFromLock(__dirname, where);
    const version = JSON.parse(fs.readFileSync(path.join(modules, "whatwg-url", "package.json"), "utf8")).version;
    // The domains the reference hands to UTS 46 processing (its "domain to ASCII"), recorded so
    // that a documented class can tell which code points a host held after percent-decoding.
    const tr46 = require(path.join(modules, "tr46"));
    const toASCII = tr46.toASCII;
    const domains = [];
    tr46.toASCII = (domain, options) => {
        domains.push(domain);
        return toASCII(domain, options);
    };
    return { URL: require(path.join(modules, "whatwg-url")).URL, tr46, domains, version };
}

function referenceGetters(URL, input, base) {
    let url;
    try {
        url = base === null ? new URL(input) : new URL(input, base);
    } catch (error) {
        if (error instanceof TypeError && /^Invalid (base )?URL/.test(error.message)) return { failure: true };
        throw error;  // anything else is a fault of the reference's run, not a verdict
    }
    const out = {};
    for (const name of kGetters) out[name] = url[name];
    return out;
}

function same(a, b) {
    if (a.failure || b.failure) return Boolean(a.failure) === Boolean(b.failure);
    return kGetters.every((name) => a[name] === b[name]);
}

// The reference must agree with the conformance data before its verdicts count.
function checkReference(URL, conformanceDir) {
    const dir = path.join(conformanceDir, "url");
    const wrong = [];
    for (const c of JSON.parse(fs.readFileSync(path.join(dir, "urltestdata.json"), "utf8"))) {
        if (typeof c !== "object") continue;
        const got = referenceGetters(URL, c.input, c.base);
        const want = c.failure ? { failure: true } : c;
        if (!same(got, want)) wrong.push(JSON.stringify(c.input));
    }
    for (const c of JSON.parse(fs.readFileSync(path.join(dir, "toascii.json"), "utf8"))) {
        if (typeof c !== "object") continue;
        const got = referenceGetters(URL, "https://" + c.input + "/x", null);
        const ok = c.output === null ? got.failure === true : !got.failure && got.hostname === c.output;
        if (!ok) wrong.push("toascii " + JSON.stringify(c.input));
    }
    return wrong;
}

// ---- Documented classes of difference ----------------------------------------------------------
//
// Each id in known_differences.json needs a predicate here and each predicate an entry there. A
// predicate gets the case, both answers and the domains the reference processed, and answers, when
// the disagreement is of its class, a non-empty list of what makes it so (for the summary).

// Code points unassigned in the Unicode version of our IDNA tables, from python3's unicodedata,
// which is that version on Debian 12 (tools/gen_unicode_data.py generated the tables with it).
// Answers a test: is this code point unassigned there?
function unassignedInOurUnicode(version) {
    const script = [
        "import sys, unicodedata",
        "if unicodedata.unidata_version != sys.argv[1]:",
        "    sys.exit('python3 has Unicode ' + unicodedata.unidata_version + ', not ' + sys.argv[1])",
        "ranges, start = [], None",
        "for c in range(0x110001):",
        "    cn = c < 0x110000 and unicodedata.category(chr(c)) == 'Cn'",
        "    if cn and start is None: start = c",
        "    if not cn and start is not None: ranges.append('%d-%d' % (start, c - 1)); start = None",
        "print(' '.join(ranges))",
    ].join("\n");
    const output = childProcess.execFileSync("python3", ["-c", script, version], { encoding: "utf8" });
    const ranges = output.trim().split(" ").map((r) => r.split("-").map(Number));
    return (cp) => {
        let low = 0;
        let high = ranges.length - 1;
        while (low <= high) {
            const mid = (low + high) >> 1;
            if (cp < ranges[mid][0]) high = mid - 1;
            else if (cp > ranges[mid][1]) low = mid + 1;
            else return true;
        }
        return false;
    };
}

function makePredicates(reference, ourUnicodeVersion) {
    let unassigned = null;
    return {
        // We reject a host with a code point that our tables do not know; the reference, on a
        // newer Unicode version, maps or keeps it. Only our failure against the reference's
        // success counts, and a domain of this parse (the input's or the base's host, after
        // percent-decoding, or one of its Punycode labels decoded) must hold such a code point.
        "unicode-newer-than-our-tables": (entry, ours, theirs, domains) => {
            if (!ours.failure || theirs.failure) return false;
            unassigned = unassigned || unassignedInOurUnicode(ourUnicodeVersion);
            const found = new Set();
            for (const domain of domains) {
                const decoded = reference.tr46.toUnicode(domain, { checkHyphens: false }).domain;
                for (const ch of [...domain, ...decoded]) {
                    const cp = ch.codePointAt(0);
                    if (unassigned(cp)) found.add("U+" + cp.toString(16).toUpperCase().padStart(4, "0"));
                }
            }
            return found.size > 0 && [...found];
        },
    };
}

// The case with each listed code point (U+XXXX), literal or percent-encoded, replaced by "a", or
// null when one of them does not occur so (only inside a Punycode label).
function withoutNewCodePoints(entry, codePoints) {
    let { input, base } = entry;
    for (const name of codePoints) {
        const ch = String.fromCodePoint(parseInt(name.slice(2), 16));
        const encoded = [...Buffer.from(ch, "utf8")].map((b) => "%" + b.toString(16).padStart(2, "0"));
        const forms = [ch, encoded.join(""), encoded.join("").toUpperCase()];
        const occurs = (text) => text !== null && forms.some((form) => text.includes(form));
        if (!occurs(input) && !occurs(base)) return null;
        const replace = (text) => (text === null ? null : forms.reduce((t, form) => t.split(form).join("a"), text));
        input = replace(input);
        base = replace(base);
    }
    return { input, base };
}

function loadKnown(file, predicates) {
    const known = JSON.parse(fs.readFileSync(file, "utf8"));
    for (const entry of known.classes) {
        if (!predicates[entry.id]) throw new Error(file + ": no predicate for class " + entry.id);
        if (typeof entry.reason !== "string" || entry.reason.length < 20) {
            throw new Error(file + ": class " + entry.id + " needs its reason");
        }
    }
    for (const id of Object.keys(predicates)) {
        if (!known.classes.some((entry) => entry.id === id)) {
            throw new Error("class " + id + " has a predicate but no entry in " + file);
        }
    }
    return known;
}

function runOurs(urlInspect, corpus) {
    const input = corpus.map((entry) => JSON.stringify(entry)).join("\n") + "\n";
    const result = childProcess.spawnSync(urlInspect, [], {
        input,
        maxBuffer: 1 << 30,
        encoding: "utf8",
    });
    if (result.error) throw result.error;
    if (result.status !== 0) {
        throw new Error("url_inspect exited with " + (result.status ?? result.signal) + ": " + result.stderr);
    }
    const lines = result.stdout.split("\n");
    if (lines[lines.length - 1] === "") lines.pop();
    if (lines.length !== corpus.length) {
        throw new Error("url_inspect answered " + lines.length + " lines for " + corpus.length);
    }
    return lines.map((line) => JSON.parse(line));
}

function describe(entry, ours, theirs) {
    const differing = ours.failure || theirs.failure
        ? ["failure: ours " + Boolean(ours.failure) + ", reference " + Boolean(theirs.failure)]
        : kGetters.filter((n) => ours[n] !== theirs[n])
            .map((n) => n + ": ours " + JSON.stringify(ours[n]) + ", reference " + JSON.stringify(theirs[n]));
    return "input " + JSON.stringify(entry.input) + " base " + JSON.stringify(entry.base) +
        "\n    " + differing.join("\n    ") +
        (ours.failure ? "" : "\n    our href " + JSON.stringify(ours.href)) +
        (theirs.failure ? "" : "\n    reference href " + JSON.stringify(theirs.href));
}

function main() {
    const options = parseArguments(process.argv);
    const reference = loadReference(options.npmDir);
    const wrong = checkReference(reference.URL, options.conformance);
    if (wrong.length > 0) {
        console.error("the reference (whatwg-url " + reference.version + ") does not follow the " +
            "conformance data on " + wrong.length + " cases: " + wrong.slice(0, 20).join(", "));
        process.exit(1);
    }

    const knownFile = path.join(__dirname, "known_differences.json");
    const knownRaw = JSON.parse(fs.readFileSync(knownFile, "utf8"));
    const predicates = makePredicates(reference, knownRaw.our_unicode_version);
    const known = loadKnown(knownFile, predicates);

    const corpus = generate({
        conformanceDir: options.conformance,
        seed: Number(options.seed),
        count: Number(options.count),
    });
    const ours = runOurs(options.urlInspect, corpus);

    const perClass = Object.fromEntries(known.classes.map((entry) => [entry.id, 0]));
    const reasons = Object.fromEntries(known.classes.map((entry) => [entry.id, new Set()]));
    const unexplained = [];
    const documented = [];
    const twins = [];
    let agreed = 0;
    let bothFailed = 0;
    for (let i = 0; i < corpus.length; ++i) {
        reference.domains.length = 0;
        const theirs = referenceGetters(reference.URL, corpus[i].input, corpus[i].base);
        if (same(ours[i], theirs)) {
            ++agreed;
            if (theirs.failure) ++bothFailed;
            continue;
        }
        let cls = null;
        let why = null;
        for (const entry of known.classes) {
            why = predicates[entry.id](corpus[i], ours[i], theirs, reference.domains);
            if (why) {
                cls = entry;
                for (const item of why) reasons[entry.id].add(item);
                break;
            }
        }
        if (cls) {
            ++perClass[cls.id];
            documented.push("[" + cls.id + "] " + describe(corpus[i], ours[i], theirs));
            const twin = cls.id === "unicode-newer-than-our-tables" ? withoutNewCodePoints(corpus[i], why) : null;
            if (twin) twins.push(twin);
        } else {
            unexplained.push(describe(corpus[i], ours[i], theirs));
        }
    }

    // The same cases with those code points replaced must agree: our failure came from them
    // alone, not from a fault of ours that they hid.
    const twinsOurs = twins.length > 0 ? runOurs(options.urlInspect, twins) : [];
    for (let i = 0; i < twins.length; ++i) {
        const theirs = referenceGetters(reference.URL, twins[i].input, twins[i].base);
        if (!same(twinsOurs[i], theirs)) {
            unexplained.push("(a documented case with its new code points replaced by \"a\") " +
                describe(twins[i], twinsOurs[i], theirs));
        }
    }

    if (options.report) {
        fs.writeFileSync(options.report, "unexplained:\n" + unexplained.join("\n") +
            "\n\ndocumented:\n" + documented.join("\n") + "\n");
    }
    for (const line of unexplained.slice(0, 40)) console.log("DISAGREE " + line);
    if (unexplained.length > 40) console.log("... and " + (unexplained.length - 40) + " more");
    console.log("whatwg-url " + reference.version + ", seed " + options.seed + ": " + corpus.length +
        " inputs, " + agreed + " agree (" + bothFailed + " of them as failures), " + documented.length + " documented differences (" +
        Object.entries(perClass).map(([id, n]) => id + " " + n).join(", ") + "; " + twins.length +
        " of them checked again with their new code points replaced), " +
        unexplained.length + " unexplained");
    for (const [id, items] of Object.entries(reasons)) {
        if (items.size > 0) console.log(id + ": " + [...items].sort().join(" "));
    }
    process.exit(unexplained.length === 0 ? 0 : 1);
}

main();
