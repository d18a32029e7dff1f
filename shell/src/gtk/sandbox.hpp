#pragma once

#include <string>

namespace shell::gtk {

// What a trial of the engine's web-process sandbox runs and looks at. The engine starts its web
// processes through bubblewrap, with a file bound at `marker` in the new root; where a system
// cannot make that root, the launch fails and the program dies, and where it makes the file in
// the real root instead, every later engine takes the machine for a Flatpak and stops
// sandboxing. Both are seen by trying the same, once, before the first web view.
struct SandboxTrial {
    std::string bwrap = "/usr/bin/bwrap";
    // The engine runs its D-Bus proxy in such a root too; the trial runs it there.
    std::string dbus_proxy = "/usr/bin/xdg-dbus-proxy";
    std::string marker = "/.flatpak-info";
};

// True when the sandbox can work here. Otherwise false, with the reason in `why`. Never leaves
// the marker behind: a marker the trial made in the real root is removed.
bool sandbox_works(const SandboxTrial& trial, std::string& why);

}  // namespace shell::gtk
