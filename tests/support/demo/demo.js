"use strict";

// The desktop bridge runs once the page has finished loading, so the global is looked at a little
// later rather than at once.
function showDesktop() {
    const line = document.getElementById("desktop");
    const desktop = window.__TOLVEX_DESKTOP__;
    line.textContent = desktop
        ? "En la aplicacion de escritorio: " + JSON.stringify(desktop)
        : "No se detecta la aplicacion de escritorio.";
}
window.addEventListener("load", () => setTimeout(showDesktop, 300));

const button = document.getElementById("check");
if (button) {
    button.addEventListener("click", async () => {
        const out = document.getElementById("result");
        const shell = window.__SHELL__;
        if (!shell) {
            out.textContent = "Sin aplicacion de escritorio: no hay comandos.";
            return;
        }
        out.textContent = "Consultando...";
        try {
            const result = await shell.invoke("desktop_check_updates");
            out.textContent = result.updateAvailable
                ? "Hay una version nueva: " + result.latestVersion + "\n" + (result.notes || "") +
                  "\n\n" + JSON.stringify(result, null, 2)
                : "Ya tienes la ultima version.\n\n" + JSON.stringify(result, null, 2);
        } catch (error) {
            out.textContent = "Error: " + error;
        }
    });
}
