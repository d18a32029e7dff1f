// The URL-opener component's click script: a link that asks for a new window (target "_blank")
// or is clicked with Ctrl or Shift goes to the system's default handler instead.
(function () {
    "use strict";

    const kSchemes = ["http:", "https:", "mailto:", "tel:"];

    // Bubbling phase on the window, so every page listener has had its say first.
    window.addEventListener("click", (event) => {
        if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) {
            return;
        }
        const path = typeof event.composedPath === "function" ? event.composedPath() : [];
        const anchor = path.find((node) => node instanceof HTMLAnchorElement);
        if (!anchor || !anchor.href) {
            return;
        }
        if (!(anchor.target === "_blank" || event.ctrlKey || event.shiftKey)) {
            return;
        }
        let protocol;
        try {
            protocol = new URL(anchor.href).protocol;
        } catch (unparsable) {
            return;
        }
        if (!kSchemes.includes(protocol)) {
            return;
        }
        event.preventDefault();
        const shell = window.__SHELL__;
        if (shell && shell.opener) {
            // Not waited for; a refusal leaves the click cancelled and is not shown.
            shell.opener.openUrl(anchor.href).catch(() => {});
        }
    });
})();
