#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace shell {

// A move-only callable with no arguments, so that a task can own move-only values such as a
// Responder (std::function needs copyable targets, and g++ 12 has no std::move_only_function).
class Task {
 public:
    Task() = default;
    template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Task>>>
    Task(F&& f) : m_callable(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(f))) {}

    Task(Task&&) noexcept = default;
    Task& operator=(Task&&) noexcept = default;
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    explicit operator bool() const { return m_callable != nullptr; }
    void operator()() { m_callable->call(); }

 private:
    struct Concept {
        virtual ~Concept() = default;
        virtual void call() = 0;
    };
    template <typename F>
    struct Model final : Concept {
        explicit Model(F f) : m_f(std::move(f)) {}
        void call() override { m_f(); }
        F m_f;
    };
    std::unique_ptr<Concept> m_callable;
};

}  // namespace shell
