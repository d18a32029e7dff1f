#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "shell/acl.hpp"
#include "shell/app.hpp"
#include "shell/context.hpp"
#include "shell/invoke.hpp"
#include "shell/result.hpp"

namespace shell {

// A shell component: the page-side operations of one module ("opener") and, optionally, a page
// script added to the top-level document of every page.
class Component {
 public:
    virtual ~Component() = default;
    virtual std::string_view module() const = 0;
    virtual std::string_view page_script() const { return {}; }
    // Takes the call's responder and answers it, now or later. Called on the loop thread only
    // after the grant check has let `call` through; `access` also holds the components' scopes.
    virtual void handle(const App& app, std::string_view operation, Invoke& call,
                        const acl::AccessControl& access) = 0;
};

// The application's handler for page commands that are not `module.operation` names. Returns
// false, leaving the call untouched, for a name it does not know. Runs on the loop thread.
using CommandHandler = std::function<bool(const App&, Invoke&)>;

// Called once on the loop thread when the loop is ready; an error is fatal.
using SetupHook = std::function<Result<void>(App&)>;

// What the builder collects before the backend builds the application.
struct Registrations {
    std::vector<std::shared_ptr<Component>> components;
    CommandHandler command_handler;
    SetupHook setup;
};

class Builder {
 public:
    Builder& component(std::shared_ptr<Component> component);
    Builder& command_handler(CommandHandler handler);
    Builder& setup(SetupHook hook);

    // Builds the application with `context` and runs the loop on the calling thread, which must
    // be the main thread. When the last window closes the process ends with status 0, so this
    // returns only when the application could not be built.
    Result<void> run(Context context) &&;

 private:
    Registrations m_registrations;
};

}  // namespace shell
