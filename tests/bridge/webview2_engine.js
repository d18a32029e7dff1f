// A stand-in for the Windows engine's `window.chrome.webview`, evaluated first in every document
// of every frame, as the engine provides it before any document-created script runs.
//
// postMessage(value) hands the value's JSON text to the host over the protocol binding named
// below; the host tells the posting document by the binding call's execution context, as the
// engine tells it by its own record of the frame (a message carries no address of its own). The
// host answers through the deliverer below, which raises a `message` event on this document's
// object with `data` parsed from the JSON text, as the engine's PostWebMessageAsJson does.
// The deliverer is a locked global that a page could call too; that gives a page nothing it
// lacks already, as it can dispatch a forged `message` event on the object itself.
(function () {
    "use strict";

    const kBinding = "__tolvexEngineHost";
    const kDeliverer = "__tolvexEngineDeliver";
    const send = window[kBinding];
    delete window[kBinding];
    if (typeof send !== "function") {
        throw new Error("the host binding is missing");
    }
    const stringify = JSON.stringify;
    const parse = JSON.parse;
    const dispatch = EventTarget.prototype.dispatchEvent;

    const webview = new EventTarget();
    webview.postMessage = function postMessage(message) {
        const text = stringify(message);
        if (typeof text !== "string") {
            throw new TypeError("the message has no JSON form");
        }
        send(text);
    };

    if (!window.chrome) {
        window.chrome = {};
    }
    window.chrome.webview = webview;

    Object.defineProperty(window, kDeliverer, {
        value: function deliver(json) {
            dispatch.call(webview, new MessageEvent("message", { data: parse(json) }));
        },
        writable: false,
        enumerable: false,
        configurable: false,
    });
})();
