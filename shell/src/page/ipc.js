// The channel's transport, in the shell's own script world of the top-level document. Page
// scripts share the DOM with this world but none of its objects, so only this code can post to
// the native handler; the native side takes the caller's address from this world's view of the
// document, never from the request.
(function () {
    "use strict";

    const handlers = window.webkit && window.webkit.messageHandlers;
    const handler = handlers && handlers.shell;
    if (!handler) {
        return;
    }

    const kRequest = "__shell_ipc_request__";
    const kReply = "__shell_ipc_reply__";

    // Replies travel as "<id>\n<envelope>": the envelope is already JSON text and is not
    // wrapped again.
    function reply(id, envelope) {
        document.dispatchEvent(new CustomEvent(kReply, { detail: id + "\n" + envelope }));
    }

    // A request is "<id>\n<call JSON>". The call is passed on as it stands, after the calling
    // document's address and a line break (an address never holds one); the native side parses
    // and checks it.
    document.addEventListener(
        kRequest,
        (event) => {
            const detail = event.detail;
            if (typeof detail !== "string") {
                return;
            }
            const end = detail.indexOf("\n");
            const id = detail.slice(0, end);
            if (end < 1 || !/^[0-9]+$/.test(id)) {
                return;
            }
            handler.postMessage(window.location.href + "\n" + detail.slice(end + 1)).then(
                (envelope) => reply(id, envelope),
                (error) =>
                    reply(
                        id,
                        JSON.stringify({ ok: false, value: String((error && error.message) || error) })
                    )
            );
        },
        true
    );
})();
