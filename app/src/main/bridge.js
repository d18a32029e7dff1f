// Evaluated by the main window in every page once it has finished loading. Everything but the two
// globals below stays inside this function, so the page sees no helpers of ours.
(function () {
    "use strict";

    // A second evaluation in the same document must not add a second listener or a new descriptor.
    if (window.__TOLVEX_DESKTOP_BRIDGE__) {
        return;
    }
    window.__TOLVEX_DESKTOP_BRIDGE__ = true;
    window.__TOLVEX_DESKTOP__ = { platform: "windows", version: "__VERSION__" };

    const kStoreHosts = ["play.google.com", "apps.apple.com"];

    // Download links and app-store pages go to the default browser; the native download hook
    // applies a looser form of the same rule to downloads this listener never sees.
    function shouldOpenExternally(address) {
        try {
            const url = new URL(address, window.location.href);
            const path = url.pathname.toLowerCase();
            if (path.includes("/downloads/")) {
                return true;
            }
            if (path.endsWith(".exe") || path.endsWith(".msi")) {
                return true;
            }
            // get() answers the first parameter of that name, decoded; name and value are exact.
            if (url.searchParams.get("disposition") === "attachment") {
                return true;
            }
            const host = url.hostname.toLowerCase();
            return kStoreHosts.some((store) => host.includes(store));
        } catch (unparsable) {
            return false;
        }
    }

    // Resolves true once one of the shell's openers took the address, false when the page has
    // neither. The shell object is read here, not at installation, as it may come and go.
    async function openExternal(address) {
        const url = new URL(address, window.location.href).href;
        const shell = window.__SHELL__;
        if (shell && typeof shell.invoke === "function") {
            try {
                await shell.invoke("desktop_open_url", { url });
                return true;
            } catch (refusal) {
                // Refused (not http or https, say) or failed: the opener below gets its turn.
            }
        }
        const opener = window.__SHELL__ && window.__SHELL__.opener;
        if (opener && typeof opener.openUrl === "function") {
            // A rejection here is the caller's to see: it is not caught.
            await opener.openUrl(url);
            return true;
        }
        return false;
    }

    // The anchor's href resolved against the document's base address. SVG anchors expose href
    // as an animated value rather than a string, so their attribute is resolved by hand.
    function resolvedHref(anchor) {
        if (typeof anchor.href === "string") {
            return anchor.href;
        }
        try {
            return new URL(anchor.getAttribute("href"), document.baseURI).href;
        } catch (unparsable) {
            return "";
        }
    }

    // Capture phase on the document: the click is decided before the link or any element between
    // sees it, so page handlers cannot follow the link first.
    document.addEventListener(
        "click",
        (event) => {
            const target = event.target;
            if (!target || typeof target.closest !== "function") {
                return;
            }
            const anchor = target.closest("a[href]");
            if (!anchor) {
                return;
            }
            const href = resolvedHref(anchor);
            if (!href || !shouldOpenExternally(href)) {
                return;
            }
            event.preventDefault();
            event.stopPropagation();
            // Not awaited: nothing is shown to the user whatever the outcome.
            void openExternal(href);
        },
        true
    );
})();
