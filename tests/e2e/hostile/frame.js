// A frame of another origin. Scripted cases try to reach the system opener without the user's
// click; click cases show one big link and wait for the test's real click.
"use strict";

const params = new URL(window.location.href).searchParams;
const which = params.get("case");
const topOrigin = params.get("top");
const link = document.getElementById("target");

function done(message) {
    window.parent.postMessage({ frame: which, message }, "*");
}

function sleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
}

const scripted = {
    "script-mailto": () => {
        window.location.href = "mailto:frame-script@tolvex.example?subject=Marco";
    },
    "script-tel": () => {
        window.open("tel:+34600000009");
    },
    "script-download-link": () => {
        const a = document.createElement("a");
        a.href = "/files/frame-script-link.txt";
        a.download = "frame-script-link.txt";
        document.body.appendChild(a);
        a.click();
    },
    "script-installer": () => {
        window.location.href = "/files/frame-script-setup.exe";
    },
    "script-attachment": () => {
        window.location.href = "/files/frame-script-attachment.txt";
    },
    "script-top-download": () => {
        window.top.location.href = topOrigin + "/files/frame-script-top.exe";
    },
};

const clicks = {
    "click-mailto": () => {
        link.href = "mailto:frame-click@tolvex.example?subject=Pulsado";
    },
    "click-download-link": () => {
        link.href = "/files/frame-click-link.txt";
        link.download = "frame-click-link.txt";
    },
    "click-installer": () => {
        link.href = "/files/frame-click-setup.exe";
    },
};

(async () => {
    if (scripted[which]) {
        try {
            scripted[which]();
        } catch (error) {
            done("threw " + String(error));
            return;
        }
        await sleep(1500);
        done("tried");
    } else if (clicks[which]) {
        clicks[which]();
        done("ready");
    }
})();
