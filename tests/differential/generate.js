// Makes the differential corpus: {input, base} pairs, the same for the same seed and count.
//
//   node generate.js --conformance <dir> [--seed N] [--count N]   (JSON lines on standard output)
//
// Sources: the conformance inputs and bases (read from <dir>/url at run time), their mutations,
// and URLs built from parts: special and non-special schemes, Unicode hosts, IPv4 and IPv6 forms,
// percent-encoding, credentials, ports, dot segments, queries and fragments, with or without a
// base. Strings are JavaScript strings (UTF-16), so lone surrogates can occur, as on the web.
"use strict";

const fs = require("fs");
const path = require("path");

// mulberry32: small, fast and the same on every machine; enough for test input.
function makeRandom(seed) {
    let state = seed >>> 0;
    const next = () => {
        state = (state + 0x6d2b79f5) >>> 0;
        let t = state;
        t = Math.imul(t ^ (t >>> 15), t | 1);
        t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
    const random = {
        next,
        int: (n) => Math.floor(next() * n),
        chance: (p) => next() < p,
        pick: (list) => list[Math.floor(next() * list.length)],
    };
    return random;
}

const kSpecialSchemes = ["http", "https", "ws", "wss", "ftp", "file"];
const kOtherSchemes = [
    "foo", "sc", "data", "javascript", "mailto", "blob", "about", "urn", "a+b-c.d", "git+ssh",
    "x", "HTTP", "hTtPs", "FILE", "Ws", "nonspecial", "tel",
];
const kPlainHosts = [
    "example.com", "EXAMPLE.COM", "a.b.c", "localhost", "LOCALHOST", "h", "x.", "a..b", "-x-.y",
    "xn--nxasmm1c", "xn--ls8h", "xn--a", "xn--", "xn--zca.xn--a", "ab--cd", "a_b", "host.local",
    "münchen.de", "faß.de", "βόλος.com", "ශ්‍රී", "نامه‌ای", "日本語。ＪＰ", "ＥＸＡＭＰＬＥ．ｃｏｍ",
    "Ａ.ｂ", "ǅ.com", "ﬀ.org", "ⓐⓑⓒ", "①②.x", "١٢٣.com", "ab١", "à.b", "a\u0301.com",
    "\u200d.com", "a\u200cb", "\u00ad", "x\u00ady", "İstanbul", "ΣΊΣΥΦΟΣ", "ς.gr", "\u1e9e.de",
    "☃.net", "💩.la", "\ufffd", "\u0000", "a%41b", "%41.com", "%zz", "%", "a%2eb", "%e2%98%83",
    "%C3%9F", "%ef%bc%85", "%00", "ex%61mple", "a b", "a<b", "a^b", "a|b", "a\\b", "[::1]",
    "\u2028", "\u3002", "\uff0e", "\uff61", "ab\u0338", "\u0627\u0661", "\u05d0\u05d1",
    "\u05d0a", "a\u05d0", "\u0660\u06f0", "\u0915\u094d\u200d", "\u30fb", "\u00b7l", "l\u00b7l",
    "\u0375\u03b1", "\u05f3\u05d0", "\ud800", "\udfff", "\ud83d", "\ud83d\ude00", "\u{1f600}x",
    "\u{e0100}", "\u{10ffff}", "\u{1fbf0}", "\u{31350}", "\u{1e030}", "\u{11f00}", "\u2f868",
    "\u{2f868}", "\u180e", "\u206b", "\u04c0", "\u2183", "\u{1d7d9}",
];
const kPathSegments = [
    "", "a", "b", ".", "..", "%2e", "%2E", ".%2e", "%2e%2E", "..%2f", "a b", "ä", "€", "💩",
    "%", "%zz", "%41", "\\", "|", "c:", "C|", "d:", "a\tb", "a\nb", "\u0000", "?", "#", "{", "}",
    "`", "^", "\"", "'", "<", ">", "[", "]", "%00", "\ud800", "\u00ad", "~", ";", "=", "@", ":",
];
const kQueries = [
    "", "q", "a=b&c=d", "a b", "'", "\"", "<>", "`", "{}", "%", "%zz", "ä", "€", "#x", "?",
    "\ud800", "\u0000", "\t", "a\nb", "~!@$&()*+,;=", "%20%2B",
];
const kFragments = ["", "f", "a b", "`", "\"", "<", ">", "#", "ä", "💩", "%", "\ud800", "\u0000", "{}"];
const kCredentials = [
    "", "user@", "user:pass@", ":pass@", "u:@", "@", "@@", "a:b:c@", "ä:ö@", "%41:%zz@",
    "us er@", "\"<>@", "x%@", "\ud83d\ude00x@", "a:\ud83d\ude00@", "a\\b@", "a/b@", "a?b@",
    "a#b@", "a;b=c@", "[::1]@",
];
const kPorts = [
    "", ":", ":0", ":80", ":443", ":21", ":8080", ":65535", ":65536", ":99999999999", ":-1",
    ":1a", ": 1", ":00080", ":+1", ":\u0661",
];
// Characters that mutations insert: delimiters, whitespace and controls the parser strips or
// rejects, code points that IDNA maps, ignores or disallows, and ill-formed UTF-16.
const kInsertions = [
    "%C3", "%FF", "%ED%A0%80", "\u094d\u200d", "\u0628\u200c", "a\u0308",
    ":", "/", "//", "\\", "?", "#", "@", "[", "]", ".", "%", "%2", "%2e", "%25", "%00", " ",
    "\t", "\n", "\r", "\u0000", "\u001f", "\u007f", "\u0080", "\u00a0", "\u00ad", "\u00df",
    "\u03c2", "\u200b", "\u200c", "\u200d", "\u2028", "\u3002", "\uff0e", "\uff05", "\ufeff",
    "\ufffd", "\ud800", "\udc00", "\ud83d\ude00", "A", "Z", "0", "9", "-", "_", "~", "+", "=",
    "&", ";", ",", "'", "\"", "<", ">", "^", "`", "{", "|", "}", "xn--", "0x", "1.2.3.4",
    "[::]", "ß", "ﬀ", "Ⅻ", "ｆ", "\u0301", "\u05d0", "\u0627",
];

function ipv4Forms(random) {
    if (random.chance(0.4)) return [0, 0, 0, 0].map(() => random.int(256)).join(".");
    const part = () => {
        const value = random.pick([0, 1, 7, 8, 10, 127, 192, 255, 256, 4095, 65535, 16777215,
            4294967295, 4294967296, random.int(256), random.int(4294967296)]);
        switch (random.int(4)) {
            case 0: return "0x" + value.toString(16);
            case 1: return "0" + value.toString(8);
            case 2: return "0X" + value.toString(16).toUpperCase();
            default: return String(value);
        }
    };
    const count = random.pick([1, 2, 3, 4, 4, 4, 5]);
    const parts = [];
    for (let i = 0; i < count; ++i) parts.push(part());
    let text = parts.join(".");
    if (random.chance(0.1)) text += ".";
    if (random.chance(0.05)) text = text.replace(/\./g, "\u3002");
    if (random.chance(0.05)) text = "1.2.3." + random.pick(["08", "09", "0x", "0xg", "", "1a"]);
    if (random.chance(0.05)) text = text.replace(/[0-9]/, (d) => "%3" + d);
    if (random.chance(0.05)) text = text.replace(/[0-9]/, (d) => String.fromCharCode(0xff10 + Number(d)));
    return text;
}

// A valid IPv6 address in one of its written forms: full, with "::" for a run of pieces (zero or
// not, so that some forms are wrong), upper or lower case, leading zeros, an IPv4 tail.
function validIpv6(random) {
    const pieces = [];
    for (let i = 0; i < 8; ++i) {
        pieces.push(random.chance(0.4) ? "0" : random.int(65536).toString(16));
    }
    let text;
    const tail = random.chance(0.2);
    const count = tail ? 6 : 8;
    const written = pieces.slice(0, count).map((p) => (random.chance(0.2) ? p.padStart(4, "0") : p));
    if (random.chance(0.6)) {
        const from = random.int(count);
        const to = from + 1 + random.int(count - from);
        text = written.slice(0, from).join(":") + "::" + written.slice(to).join(":");
    } else {
        text = written.join(":");
    }
    if (tail) text += (text.endsWith(":") ? "" : ":") + [0, 0, 0, 0].map(() => random.int(256)).join(".");
    return "[" + (random.chance(0.3) ? text.toUpperCase() : text) + "]";
}

function ipv6Forms(random) {
    if (random.chance(0.5)) return validIpv6(random);
    const piece = () => random.pick(["0", "1", "ffff", "FFFF", "abcd", "12345", "0000", "00000",
        "g", "", random.int(65536).toString(16)]);
    const count = random.pick([1, 2, 3, 6, 7, 8, 8, 9]);
    const pieces = [];
    for (let i = 0; i < count; ++i) pieces.push(piece());
    if (random.chance(0.5)) pieces.splice(random.int(pieces.length + 1), 0, random.pick(["", ":"]));
    let text = pieces.join(":");
    if (random.chance(0.2)) text += ":" + random.pick(["1.2.3.4", "255.255.255.255", "1.2.3",
        "1.2.3.4.5", "01.2.3.4", "256.1.1.1", "0x1.2.3.4"]);
    if (random.chance(0.05)) text += random.pick(["%eth0", "%25lo", "]", "[", " "]);
    if (random.chance(0.3)) text = random.pick(["::", "::1", "1::", "::ffff:1.2.3.4", "1:2:3:4:5:6:7:8",
        "1:2:3:4:5:6:7::", "::1:2:3:4:5:6:7", ":::", "1:::2", "fe80::1", "0:0:0:0:0:0:0:0",
        "::0:0:1", "1:0:0:2:0:0:0:3", "0:0:1:0:0:1:0:0", "::1.2.3.4", ":1", "1:"]);
    return "[" + text + "]";
}

function unicodeLabel(random) {
    const blocks = [
        [0x61, 0x7a], [0x41, 0x5a], [0x30, 0x39], [0xc0, 0x17f], [0x370, 0x3ff], [0x400, 0x4ff],
        [0x590, 0x5ff], [0x600, 0x6ff], [0x900, 0x97f], [0xe00, 0xe7f], [0x1100, 0x11ff],
        [0x2000, 0x206f], [0x2100, 0x218f], [0x2460, 0x24ff], [0x3040, 0x30ff], [0x4e00, 0x4e80],
        [0xac00, 0xac80], [0xfe00, 0xfe0f], [0xff00, 0xffef], [0x1d400, 0x1d7ff],
        [0x1f300, 0x1f6ff], [0x1e900, 0x1e95f], [0x10000, 0x1007f], [0xe0000, 0xe01ef],
        [0x0300, 0x036f], [0x1ab0, 0x1aff], [0x1e9e, 0x1e9e], [0x2ff0, 0x2fff],
    ];
    const length = 1 + random.int(6);
    let out = "";
    for (let i = 0; i < length; ++i) {
        const [first, last] = random.pick(blocks);
        out += String.fromCodePoint(first + random.int(last - first + 1));
    }
    if (random.chance(0.1)) out = "xn--" + out;
    if (random.chance(0.05)) out = "-" + out;
    return out;
}

// Labels of code points that the UTS 46 validity rules look at: joiners after a virama or between
// joining letters, bidi classes in mixes, combining marks first, sequences that NFC composes,
// and hyphens where CheckHyphens would object.
const kIdnaPieces = [
    "a", "0", "-", "--", "\u094d", "\u0915", "\u200c", "\u200d", "\u0628", "\u0644", "\u0627",
    "\u05d0", "\u05d1", "\u0661", "\u06f1", "\u0300", "\u0308", "\u0327", "\u1100", "\u1161",
    "\u11a8", "\u00ad", "\u200b", "\u2060", "\ufe0f", "\u0640", "\u07fa", "\u0f0b", "\u3006",
    "\u30fb", "\u00b7", "\u0375", "\u05f4", "A\u030a", "\u212b", "\u1e9b\u0323", "\u0130",
    "\u03a3", "\u00df", "\u200d\u200d", "\u0710", "\u0712", "\u0715", "!", "_", "*",
];

function idnaLabel(random) {
    const length = 1 + random.int(5);
    let out = "";
    for (let i = 0; i < length; ++i) out += random.pick(kIdnaPieces);
    return out;
}

function host(random) {
    switch (random.int(12)) {
        case 10: return ipv4Forms(random);
        case 11: return ipv6Forms(random);
        case 7: {
            const labels = [];
            const count = 1 + random.int(3);
            for (let i = 0; i < count; ++i) labels.push(random.chance(0.7) ? idnaLabel(random) : "a");
            return labels.join(".");
        }
        case 8: {
            // Hosts whose last label is, or nearly is, a number: an IPv4 address or a failure.
            const last = random.pick(["0x", "0x1", "0X", "1", "09", "0", "00", "1e2", "99999999999",
                "0x100000000", "4294967295", "1.", "", "a1", "1a", "0xg", "0x0x1"]);
            return random.pick(["a.", "a.b.", "1.", "", "0x1.", "..", "xn--zca."]) + last;
        }
        case 9: {
            // Percent-encoded bytes that are not UTF-8, or decode to forbidden code points.
            return random.pick(["", "a", "x."]) + random.pick(["%C3", "%FF", "%ED%A0%80", "%C0%AE",
                "%E2%82", "%F4%90%80%80", "%2F", "%3A", "%40", "%5B", "%25", "%7F", "%20", "%09",
                "%C2%A0", "%E3%80%82", "%EF%BC%8E"]) + random.pick(["", "b", ".c"]);
        }
        case 0: return ipv4Forms(random);
        case 1: return ipv6Forms(random);
        case 2: {
            const labels = [];
            const count = 1 + random.int(3);
            for (let i = 0; i < count; ++i) labels.push(unicodeLabel(random));
            return labels.join(random.pick([".", ".", ".", "\u3002", "\uff0e", "\uff61"]));
        }
        case 3: {
            // A percent-encoded host: UTF-8 bytes of a Unicode or ASCII host, some of them escaped.
            const text = random.pick(kPlainHosts);
            const bytes = Buffer.from(text, "utf8");
            let out = "";
            for (const b of bytes) {
                out += random.chance(0.6) || b >= 0x80 ? "%" + b.toString(16).padStart(2, "0") : String.fromCharCode(b);
            }
            return random.chance(0.5) ? out.toUpperCase() : out;
        }
        case 4: return "";
        default: return random.pick(kPlainHosts);
    }
}

function pathPart(random) {
    const count = random.int(5);
    let out = "";
    for (let i = 0; i < count; ++i) out += random.pick(["/", "/", "/", "\\", "//"]) + random.pick(kPathSegments);
    return out;
}

function built(random) {
    const special = random.chance(0.6);
    const scheme = special ? random.pick(kSpecialSchemes) : random.pick(kOtherSchemes);
    let text = scheme + random.pick([":", ":", ":", "", "::"]);
    const form = random.int(6);
    if (form <= 3) {
        text += random.pick(["//", "//", "//", "/", "", "\\\\", "/\\", "///"]);
        text += random.pick(kCredentials) + host(random) + random.pick(kPorts);
        text += pathPart(random);
    } else if (form === 4) {
        text += random.pick(["", "/", "."]) + random.pick(kPathSegments) + pathPart(random);
    } else {
        // Windows drive letters and opaque paths.
        text += random.pick(["c:", "C|", "/c:", "//c:", "///C|", "a:b", ":", "x y ", "  "]) + pathPart(random);
    }
    if (random.chance(0.4)) text += "?" + random.pick(kQueries) + (random.chance(0.2) ? random.pick(kQueries) : "");
    if (random.chance(0.3)) text += "#" + random.pick(kFragments);
    if (random.chance(0.05)) text = random.pick([" ", "\t", "\u0000", "\u001f", "\n"]) + text;
    if (random.chance(0.05)) text += random.pick([" ", "\t", "\u0000", "\u001f", "\n"]);
    return text;
}

function relative(random) {
    const forms = [
        () => pathPart(random).slice(1),
        () => pathPart(random),
        () => "//" + random.pick(kCredentials) + host(random) + random.pick(kPorts) + pathPart(random),
        () => "?" + random.pick(kQueries),
        () => "#" + random.pick(kFragments),
        () => "",
        () => random.pick(["..", ".", "../..", "./x", "\\x", "\\\\h\\p", "c:", "C|/x", "/c:/x", "?", "#"]),
        () => random.pick(kSpecialSchemes.concat(kOtherSchemes)) + ":" + pathPart(random),
    ];
    let text = random.pick(forms)();
    if (random.chance(0.3)) text += "?" + random.pick(kQueries);
    if (random.chance(0.2)) text += "#" + random.pick(kFragments);
    return text;
}

function mutate(random, text, donors) {
    const chars = Array.from(text);
    const edits = 1 + random.int(3);
    for (let e = 0; e < edits; ++e) {
        const at = random.int(chars.length + 1);
        switch (random.int(6)) {
            case 0: chars.splice(at, 0, random.pick(kInsertions)); break;
            case 1: if (chars.length > 0) chars.splice(Math.min(at, chars.length - 1), 1); break;
            case 2: if (chars.length > 0) chars[Math.min(at, chars.length - 1)] = random.pick(kInsertions); break;
            case 3: {
                const c = chars[Math.min(at, chars.length - 1)] || "";
                chars[Math.min(at, Math.max(chars.length - 1, 0))] =
                    c === c.toUpperCase() ? c.toLowerCase() : c.toUpperCase();
                break;
            }
            case 4: {
                // Splice in a piece of another input.
                const donor = Array.from(random.pick(donors));
                const from = random.int(donor.length + 1);
                chars.splice(at, random.int(3), ...donor.slice(from, from + 1 + random.int(8)));
                break;
            }
            default: chars.splice(at, 0, random.pick(["/", "../", "./", "%2e", "@", ":", "//"])); break;
        }
    }
    return chars.join("");
}

function loadConformance(dir) {
    const file = path.join(dir, "url", "urltestdata.json");
    const cases = JSON.parse(fs.readFileSync(file, "utf8")).filter((c) => typeof c === "object");
    const inputs = cases.map((c) => c.input);
    const bases = [...new Set(cases.map((c) => c.base).filter((b) => typeof b === "string"))];
    const hosts = JSON.parse(fs.readFileSync(path.join(dir, "url", "toascii.json"), "utf8"))
        .filter((c) => typeof c === "object").map((c) => c.input);
    return { cases, inputs, bases, hosts };
}

// The corpus as an array of {input, base} (base null or a string).
function generate({ conformanceDir, seed, count }) {
    const random = makeRandom(seed);
    const data = loadConformance(conformanceDir);
    const donors = data.inputs.concat(data.hosts);
    const extraBases = ["http://example.com/a/b?c#d", "file:///C:/dir/file", "file://host/share/x",
        "sc://h/p", "sc:opaque", "about:blank", "https://user:pw@h:8443/x/y/", "data:text/plain,x",
        "ws://w/", "foo://", "http://[::1]/", "http://1.2.3.4/p"];
    const bases = data.bases.concat(extraBases);
    const out = [];
    // Every conformance case as it is, then generated inputs.
    for (const c of data.cases) out.push({ input: c.input, base: c.base });
    for (const h of data.hosts) out.push({ input: "https://" + h + "/x", base: null });
    while (out.length < count) {
        const kind = random.int(12);
        let input;
        let base = null;
        if (kind <= 3) {
            const source = random.pick(data.cases);
            input = mutate(random, source.input, donors);
            base = source.base;
            if (random.chance(0.2)) base = random.chance(0.5) ? null : random.pick(bases);
            if (base !== null && random.chance(0.1)) base = mutate(random, base, donors);
        } else if (kind === 4) {
            input = "https://" + mutate(random, random.pick(data.hosts), donors) + "/x";
        } else if (kind <= 7) {
            input = built(random);
            if (random.chance(0.2)) base = random.pick(bases);
            if (random.chance(0.2)) input = mutate(random, input, donors);
        } else if (kind >= 10) {
            // Host parsing on its own: a plain authority of a special or non-special scheme.
            const scheme = random.chance(0.75) ? random.pick(kSpecialSchemes) : random.pick(kOtherSchemes);
            input = scheme + "://" + host(random) + random.pick(["", "", ":8080", ":0", ":65535"]) +
                random.pick(["", "/", "/p?q#f"]);
        } else {
            input = relative(random);
            base = random.chance(0.7) ? random.pick(bases) : built(random);
        }
        out.push({ input, base });
    }
    return out;
}

module.exports = { generate, makeRandom };

if (require.main === module) {
    const args = process.argv.slice(2);
    const option = (name, fallback) => {
        const at = args.indexOf("--" + name);
        return at >= 0 && at + 1 < args.length ? args[at + 1] : fallback;
    };
    const conformanceDir = option("conformance", null);
    if (!conformanceDir) {
        process.stderr.write("usage: node generate.js --conformance <dir> [--seed N] [--count N]\n");
        process.exit(2);
    }
    const corpus = generate({
        conformanceDir,
        seed: Number(option("seed", "20261217")),
        count: Number(option("count", "100000")),
    });
    process.stdout.write(corpus.map((entry) => JSON.stringify(entry)).join("\n") + "\n");
}
