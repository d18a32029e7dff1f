#pragma once

#include <unknwn.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

namespace shell::win32 {

// Owns one reference to a COM object.
template <typename T>
class ComPtr {
 public:
    ComPtr() = default;
    // Takes over a reference the caller already holds.
    explicit ComPtr(T* adopted) : m_object(adopted) {}
    // Adds a reference of its own.
    static ComPtr retain(T* object) {
        if (object != nullptr) object->AddRef();
        return ComPtr(object);
    }
    ComPtr(const ComPtr& other) : m_object(other.m_object) {
        if (m_object != nullptr) m_object->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~ComPtr() { reset(); }

    void reset() {
        if (m_object != nullptr) std::exchange(m_object, nullptr)->Release();
    }
    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    // For out-parameters: releases what is held and hands out the slot.
    T** put() {
        reset();
        return &m_object;
    }

    // The same object seen through interface `U`; empty when it does not offer it.
    template <typename U>
    ComPtr<U> query(const GUID& iid) const {
        ComPtr<U> out;
        if (m_object != nullptr) {
            void* raw = nullptr;
            if (SUCCEEDED(m_object->QueryInterface(iid, &raw))) {
                out = ComPtr<U>(static_cast<U*>(raw));
            }
        }
        return out;
    }

 private:
    T* m_object = nullptr;
};

namespace handler_detail {

template <typename Method>
struct InvokeSignature;
template <typename Class, typename... Args>
struct InvokeSignature<HRESULT (STDMETHODCALLTYPE Class::*)(Args...) noexcept> {
    using Function = std::function<HRESULT(Args...)>;
};
template <typename Class, typename... Args>
struct InvokeSignature<HRESULT (STDMETHODCALLTYPE Class::*)(Args...)> {
    using Function = std::function<HRESULT(Args...)>;
};

template <typename Interface, typename Function>
class Handler;

// A callback object of the engine: one interface whose only method, Invoke, forwards to a
// function. The engine may hold and release it from its own threads, so counting is atomic; it
// only calls Invoke on the UI thread.
template <typename Interface, typename... Args>
class Handler<Interface, std::function<HRESULT(Args...)>> final : public Interface {
 public:
    Handler(const GUID& iid, std::function<HRESULT(Args...)> function)
        : m_iid(iid), m_function(std::move(function)) {}
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;
    ~Handler() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, m_iid)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_references;
        if (left == 0) delete this;
        return left;
    }
    // An exception must not unwind into the engine: it is turned into a failed HRESULT.
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) noexcept override {
        try {
            return m_function ? m_function(args...) : S_OK;
        } catch (...) {
            return E_FAIL;
        }
    }

 private:
    const GUID m_iid;
    std::function<HRESULT(Args...)> m_function;
    std::atomic<ULONG> m_references{1};
};

}  // namespace handler_detail

// Makes a handler of `Interface` (whose IID is `iid`) that runs `function`.
template <typename Interface, typename F>
ComPtr<Interface> make_handler(const GUID& iid, F&& function) {
    using Function =
        typename handler_detail::InvokeSignature<decltype(&Interface::Invoke)>::Function;
    return ComPtr<Interface>(
        new handler_detail::Handler<Interface, Function>(iid, Function(std::forward<F>(function))));
}

}  // namespace shell::win32
