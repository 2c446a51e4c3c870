// The C++ runtime of shipped binaries.
//
// Our code has no exceptions, but libstdc++ reports its errors by throwing, which would link the unwinder, the
// exception classes and the demangler into every program. These definitions take their place: whatever would have
// thrown says why and aborts. They are weak, so that a part of libstdc++ that brings its own still links.

#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

[[noreturn]] void fatal(const char* reason) {
    std::fprintf(stderr, "fatal: %s\n", reason);
    std::abort();
}

[[noreturn]] void out_of_memory() {
    std::fputs("Out of memory\n", stderr);
    std::abort();
}

void* allocated(void* memory) {
    if (!memory)
        out_of_memory();
    return memory;
}

} // namespace

#define VX_REPLACE(signature, action)                                                                                  \
    [[gnu::weak]] signature {                                                                                          \
        action;                                                                                                        \
    }

// clang-format off
VX_REPLACE(void* operator new(std::size_t size), return allocated(std::malloc(size)))
VX_REPLACE(void* operator new[](std::size_t size), return allocated(std::malloc(size)))
VX_REPLACE(void* operator new(std::size_t size, const std::nothrow_t&) noexcept, return std::malloc(size))
VX_REPLACE(void* operator new[](std::size_t size, const std::nothrow_t&) noexcept, return std::malloc(size))
VX_REPLACE(void* operator new(std::size_t size, std::align_val_t alignment),
           return allocated(std::aligned_alloc(static_cast<std::size_t>(alignment), size)))
VX_REPLACE(void operator delete(void* memory) noexcept, std::free(memory))
VX_REPLACE(void operator delete[](void* memory) noexcept, std::free(memory))
VX_REPLACE(void operator delete(void* memory, std::size_t) noexcept, std::free(memory))
VX_REPLACE(void operator delete[](void* memory, std::size_t) noexcept, std::free(memory))

namespace std {

VX_REPLACE(void terminate() noexcept, fatal("terminate called"))
VX_REPLACE(void __throw_bad_alloc(), out_of_memory())
VX_REPLACE(void __throw_bad_array_new_length(), fatal("array too long"))
VX_REPLACE(void __throw_bad_cast(), fatal("bad cast"))
VX_REPLACE(void __throw_bad_function_call(), fatal("empty function called"))
VX_REPLACE(void __throw_system_error(int), fatal("system error"))
VX_REPLACE(void __throw_logic_error(const char* what), fatal(what))
VX_REPLACE(void __throw_domain_error(const char* what), fatal(what))
VX_REPLACE(void __throw_invalid_argument(const char* what), fatal(what))
VX_REPLACE(void __throw_length_error(const char* what), fatal(what))
VX_REPLACE(void __throw_out_of_range(const char* what), fatal(what))
VX_REPLACE(void __throw_out_of_range_fmt(const char* what, ...), fatal(what))
VX_REPLACE(void __throw_runtime_error(const char* what), fatal(what))
VX_REPLACE(void __throw_range_error(const char* what), fatal(what))
VX_REPLACE(void __throw_overflow_error(const char* what), fatal(what))
VX_REPLACE(void __throw_underflow_error(const char* what), fatal(what))

[[gnu::weak]] void __glibcxx_assert_fail(const char* file, int line, const char*, const char* condition) noexcept {
    std::fprintf(stderr, "%s:%d: assertion failed\n", file ? file : "?", line);
    fatal(condition ? condition : "?");
}

} // namespace std

// What the prebuilt parts of libstdc++ name in their clean-up paths. Nothing throws, so none of it is reached.
extern "C" {
VX_REPLACE(void __cxa_pure_virtual(), fatal("pure virtual function called"))
VX_REPLACE(void __cxa_begin_catch(), std::abort())
VX_REPLACE(void __cxa_end_catch(), std::abort())
VX_REPLACE(void __cxa_end_cleanup(), std::abort())
VX_REPLACE(void __cxa_rethrow(), std::abort())
VX_REPLACE(void __cxa_call_terminate(), std::abort())
VX_REPLACE(void __gxx_personality_v0(), std::abort())
VX_REPLACE(void __aeabi_unwind_cpp_pr0(), std::abort())
VX_REPLACE(void __aeabi_unwind_cpp_pr1(), std::abort())
VX_REPLACE(void _Unwind_Resume(), std::abort())
}
// clang-format on
