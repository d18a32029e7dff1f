#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell {

// What a backend implements for one web view. Thread-safe.
class WebviewImpl {
 public:
    virtual ~WebviewImpl() = default;
    virtual const std::string& label() const = 0;
    // Queues `script` for evaluation in the current page; fails when it cannot be delivered (the
    // web view is gone). Does not wait for the script's result.
    virtual Result<void> eval(std::string script) = 0;
};

// A handle to a web view: a cheap copyable value, usable from any thread. It stays valid after
// the web view is gone; requests then fail.
class Webview {
 public:
    explicit Webview(std::shared_ptr<WebviewImpl> impl) : m_impl(std::move(impl)) {}

    const std::string& label() const { return m_impl->label(); }
    Result<void> eval(std::string script) const { return m_impl->eval(std::move(script)); }

 private:
    std::shared_ptr<WebviewImpl> m_impl;
};

}  // namespace shell
