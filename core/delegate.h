// Typed callbacks that never allocate.
//
//     uloop_timeout timer_{bind<&instance::respawn>(this)};     a member function
//     uloop_timeout timer{[&] { done = true; }};                a lambda that captures up to two pointers
//
// A delegate is kept for later and does not own what it calls. A function_ref borrows any callable for the length
// of one call, and is only ever a parameter.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace vx {

template <typename Signature>
class delegate;

template <typename Result, typename... Args>
class delegate<Result(Args...)> {
public:
    constexpr delegate() = default;
    constexpr delegate(std::nullptr_t) {}

    template <typename Callable>
        requires(!std::is_same_v<Callable, delegate> && std::is_invocable_r_v<Result, const Callable&, Args...>)
    delegate(Callable callable) : invoke_{&invoke<Callable>} {
        static_assert(sizeof(Callable) <= sizeof(storage) && alignof(Callable) <= alignof(storage) &&
                          std::is_trivially_copyable_v<Callable>,
                      "a delegate holds at most two pointers: capture an object that owns the rest");
        std::construct_at(reinterpret_cast<Callable*>(storage_.bytes), callable);
    }

    explicit operator bool() const { return invoke_ != nullptr; }

    // The target may reassign or destroy this delegate while it runs.
    Result operator()(Args... args) const { return invoke_(storage_, std::forward<Args>(args)...); }

private:
    struct storage {
        alignas(void*) std::byte bytes[2 * sizeof(void*)];
    };

    template <typename Callable>
    static Result invoke(const storage& stored, Args... args) {
        const Callable callable = *std::launder(reinterpret_cast<const Callable*>(stored.bytes));
        return static_cast<Result>(callable(std::forward<Args>(args)...));
    }

    storage storage_{};
    Result (*invoke_)(const storage&, Args...) = nullptr;
};

// Binds a member function to its object; the result converts to any delegate with a fitting signature.
template <auto Method, typename Owner>
[[nodiscard]] constexpr auto bind(Owner* owner) {
    return [owner]<typename... Args>(Args&&... args) -> std::invoke_result_t<decltype(Method), Owner*, Args...> {
        return (owner->*Method)(std::forward<Args>(args)...);
    };
}

template <typename Signature>
class function_ref;

template <typename Result, typename... Args>
class function_ref<Result(Args...)> {
public:
    constexpr function_ref() = default;
    constexpr function_ref(std::nullptr_t) {}

    template <typename Callable>
        requires(!std::is_same_v<std::remove_cvref_t<Callable>, function_ref> &&
                 std::is_invocable_r_v<Result, Callable&, Args...>)
    function_ref(Callable&& callable) // NOLINT(bugprone-forwarding-reference-overload): constrained above
        : target_{[&callable](Args... args) { return static_cast<Result>(callable(std::forward<Args>(args)...)); }} {}

    explicit operator bool() const { return static_cast<bool>(target_); }
    Result operator()(Args... args) const { return target_(std::forward<Args>(args)...); }

private:
    delegate<Result(Args...)> target_;
};

} // namespace vx
