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

    function reply(id, envelope) {
        document.dispatchEvent(
            new CustomEvent(kReply, { detail: JSON.stringify({ id, envelope }) })
        );
    }

    document.addEventListener(
        kRequest,
        (event) => {
            const detail = event.detail;
            if (typeof detail !== "string") {
                return;
            }
            let request;
            try {
                request = JSON.parse(detail);
            } catch (malformed) {
                return;
            }
            if (!request || typeof request.id !== "number") {
                return;
            }
            const message = JSON.stringify({
                command: request.command,
                args: request.args,
                url: window.location.href,
            });
            handler.postMessage(message).then(
                (envelope) => reply(request.id, envelope),
                (error) =>
                    reply(
                        request.id,
                        JSON.stringify({ ok: false, value: String((error && error.message) || error) })
                    )
            );
        },
        true
    );
})();
