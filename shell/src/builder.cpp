/*
 * Collects what an application registers and what one window should look like, through chained
 * setters that each return the builder. Builder stores components, a command handler and a setup
 * hook in one registrations record. WindowBuilder fills a window spec, keeping the URL as its href
 * text. Its build step hands the spec to the application's backend when that backend can create
 * windows, and returns an error otherwise.
 */
#include "shell/builder.hpp"

#include "shell/window.hpp"

namespace shell {

// Components pile up in call order and duplicates are kept; the order later decides which
// component takes a module.
Builder& Builder::component(std::shared_ptr<Component> component) {
    m_registrations.components.push_back(std::move(component));
    return *this;
}

// Only one handler is kept: a later call replaces the earlier one, as setup does.
Builder& Builder::command_handler(CommandHandler handler) {
    m_registrations.command_handler = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    m_registrations.setup = std::move(hook);
    return *this;
}

WindowBuilder::WindowBuilder(App app, std::string label, const Url& url) : m_app(std::move(app)) {
    m_spec.label = std::move(label);
    m_spec.url = url.href();
}

WindowBuilder& WindowBuilder::title(std::string title) {
    m_spec.title = std::move(title);
    return *this;
}

WindowBuilder& WindowBuilder::inner_size(int width, int height) {
    m_spec.inner_size = Size{width, height};
    return *this;
}

WindowBuilder& WindowBuilder::min_inner_size(int width, int height) {
    m_spec.min_inner_size = Size{width, height};
    return *this;
}

WindowBuilder& WindowBuilder::resizable(bool resizable) {
    m_spec.resizable = resizable;
    return *this;
}

WindowBuilder& WindowBuilder::center() {
    m_spec.centered = true;
    return *this;
}

WindowBuilder& WindowBuilder::user_agent(std::string user_agent) {
    m_spec.user_agent = std::move(user_agent);
    return *this;
}

WindowBuilder& WindowBuilder::on_page_load(PageLoadHook hook) {
    m_spec.on_page_load = std::move(hook);
    return *this;
}

WindowBuilder& WindowBuilder::on_download(DownloadHook hook) {
    m_spec.on_download = std::move(hook);
    return *this;
}

// Callable only on an rvalue builder because the spec is moved out, which leaves this builder
// spent.
Result<Window> WindowBuilder::build() && {
    // The cast yields null for a backend that is not also a WindowFactory, which becomes the error
    // below.
    auto* factory = dynamic_cast<WindowFactory*>(&m_app.backend());
    if (factory == nullptr) return make_error("this application cannot create windows");
    return factory->create_window(std::move(m_spec));
}

}  // namespace shell
