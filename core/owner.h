// Small tools for saying who releases what.
#pragma once

#include <cstdlib>
#include <memory>
#include <utility>

namespace vx {

// Base of objects that others point to (list nodes, event-loop records, targets of delegates): they never move.
class pinned {
public:
    pinned(const pinned&) = delete;
    pinned& operator=(const pinned&) = delete;

protected:
    constexpr pinned() = default;
    ~pinned() = default;
};

template <auto Release>
struct releaser {
    template <typename T>
    void operator()(T* object) const {
        Release(object);
    }
};

// Owns an object of a C library: `c_ptr<DIR, closedir>`, `c_ptr<addrinfo, freeaddrinfo>`.
template <typename T, auto Release>
using c_ptr = std::unique_ptr<T, releaser<Release>>;

// Owns memory that a C library allocated with malloc.
template <typename T>
using malloc_ptr = c_ptr<T, std::free>;

// Runs an action when the scope is left, unless it was dismissed.
template <typename Action>
class [[nodiscard]] scope_exit : pinned {
public:
    explicit scope_exit(Action action) : action_{std::move(action)} {}
    ~scope_exit() {
        if (armed_)
            action_();
    }

    void dismiss() { armed_ = false; }

private:
    Action action_;
    bool armed_ = true;
};

} // namespace vx
