// What only a program that embeds the interpreter can see.
#include <gtest/gtest.h>
#include <poll.h>

#include <csignal>

#include "core/json.h"
#include "interp/json.h"
#include "interp/tests/script.h"

namespace vx::test {
namespace {

// Compiles in raw mode and executes. A syntax error throws out of value(), whereas an uncaught
// script exception only records a failure, and the caller goes on with whatever the result then
// holds.
uc_value run(uc_vm& vm, std::string_view code) {
    uc_value result;
    EXPECT_EQ(uc_vm_execute(vm, compile(code).value(), result), uc_vm_status::ok) << code;
    return result;
}

// Renders without a VM, so no "tostring" function of a prototype runs and nothing can be left
// pending.
std::string json_of(const uc_value& value) {
    return ucv_to_jsonstring_formatted(nullptr, value);
}

struct counted {
    static constexpr std::string_view resource_name = "test.counted";
    static constexpr size_t resource_slots = 1;

    // The counter belongs to the test and is held by reference. It must outlive the VM, since
    // freeing the VM may still run destructors that write to it.
    explicit counted(int& count) : alive(count) { alive++; }
    // Without copies, each increment is matched by exactly one decrement.
    counted(const counted&) = delete;
    ~counted() { alive--; }

    int& alive;
};

// A `this` that is not a counted resource gives no data pointer, and the method then answers null
// instead of following it.
uc_value count_alive(uc_vm&, const uc_args& args) {
    const auto* self = ucv_resource_data<counted>(args.self());
    return self ? ucv_int64_new(self->alive) : uc_null;
}

constexpr uc_function_entry counted_methods[] = {{"alive", count_alive}};

TEST(Values, LiveInTheWordWhenSmall) {
    // Three bits of the word go to tag and sign, so the largest magnitude is 2^29 - 1 in 32 bits
    // and 2^61 - 1 in 64.
    constexpr int64_t largest = sizeof(void*) == 4 ? 536870911 : 2305843009213693951;
    EXPECT_FALSE(ucv_int64_new(largest).is_heap() || ucv_int64_new(-largest).is_heap());
    EXPECT_TRUE(ucv_int64_new(largest + 1).is_heap() && ucv_int64_new(INT64_MIN).is_heap());
    // Magnitude 3 above the sign bit above the integer tag: 3 << 3 | 4 | 1 is 29.
    EXPECT_EQ(ucv_int64_new(-3).word(), 0b11'1'01U);

    const uc_value pair = ucv_string_new("ab");
    // The text starts at byte 1 of the handle itself, so the pointer is good only while `pair`
    // stays where it is.
    EXPECT_EQ(ucv_string_cstr(pair), reinterpret_cast<const char*>(&pair) + 1);
    EXPECT_STREQ(ucv_string_cstr(pair), "ab");
    EXPECT_TRUE(ucv_string_new("abc").is_heap());
}

TEST(Values, ReportClampingThroughErrno) {
    // The getter runs in a statement of its own because the arguments of pair() have no fixed
    // order of evaluation: errno might otherwise be read before the call sets it.
    const auto read = [](auto getter, const uc_value& value) {
        const auto number = getter(value);
        return std::pair(number, errno);
    };
    EXPECT_EQ(read(ucv_int64_get, ucv_uint64_new(UINT64_MAX)), std::pair(INT64_MAX, ERANGE));
    // -2^63 is the lowest signed value and fits exactly, so errno stays 0; +2^63 is one above the
    // highest and is clamped.
    EXPECT_EQ(read(ucv_int64_get, ucv_double_new(-0x1p63)), std::pair(INT64_MIN, 0));
    EXPECT_EQ(read(ucv_int64_get, ucv_double_new(0x1p63)), std::pair(INT64_MAX, ERANGE));
    EXPECT_EQ(read(ucv_int64_get, ucv_string_new("1")), std::pair(int64_t{0}, EINVAL));
    EXPECT_EQ(read(ucv_uint64_get, ucv_int64_new(-1)), std::pair(uint64_t{0}, ERANGE));
    EXPECT_EQ(read(ucv_uint64_get, ucv_double_new(0x1p64)), std::pair(UINT64_MAX, ERANGE));
    EXPECT_EQ(read(ucv_double_get, ucv_int64_new(1LL << 54)), std::pair(0x1p54, ERANGE));
}

TEST(Values, CompareDeeply) {
    uc_vm vm;
    // Each script returns the two values to compare as one array. ~0 is 2^64 - 1, which must not
    // be clamped into equality with the signed maximum. In the last case both arrays contain
    // themselves, so the comparison has to notice the cycle to end at all.
    const std::pair<const char*, bool> cases[] = {
        {"[{ a: [1, 'xyz'], b: null }, { b: null, a: [1, 'xy' + 'z'] }]", true},
        {"[{ a: null }, { b: null }]", false},
        {"[[1], [1.0]]", false},
        {"[[], {}]", false},
        {"[~0, 9223372036854775807]", false},
        {"[NaN, NaN]", false},
        {"let a = [], b = []; a[0] = a; b[0] = b; [a, b]", true},
    };
    for (const auto& [code, equal] : cases) {
        const uc_value pair = run(vm, code);
        EXPECT_EQ(ucv_is_equal(ucv_array_get(pair, 0), ucv_array_get(pair, 1)), equal) << code;
    }
}

TEST(Values, CrossToJsonTreesAndBack) {
    uc_vm vm;
    // The object contains itself and so has no finite tree: the place where it recurs becomes
    // null, as does the function. The NUL inside the string and the unsigned ~0 must survive both
    // directions.
    const json_ptr tree(ucv_to_json(run(vm, R"(let o = { z: [~0, -1, 0.5, "a\0b", /r/gi, () => 1] }; o.a = o; o)")));
    EXPECT_EQ(json_of(ucv_from_json(vm, tree.get())),
              R"({ "z": [ 18446744073709551615, -1, 0.5, "a\u0000b", "/r/gi", null ], "a": null })");
}

TEST(Resources, GoWithTheirLastReferenceTheirCycleOrTheirVm) {
    int alive = 0;
    // Declared outside the block so that the handle outlives the VM.
    uc_value survivor;
    {
        uc_vm vm;
        uc_type_declare<counted>(vm, counted_methods);
        const auto make = [&] { return ucv_resource_make<counted>(vm, alive); };

        // The discarded handle is the only reference, so the destructor has run by the end of the
        // statement, without the collector.
        make();
        EXPECT_EQ(alive, 0);

        survivor = make();
        // The slot refers back to its own resource, a cycle that counting alone cannot free. The
        // type has one slot, so index 1 is refused. The first collection must spare the cycle
        // because `survivor` is a root; the second, after the handle is cleared, must take it.
        ucv_resource_value_set(survivor, 0, survivor);
        EXPECT_FALSE(ucv_resource_value_set(survivor, 1, {}));
        ucv_gc(vm);
        EXPECT_EQ(alive, 1);
        survivor = {};
        ucv_gc(vm);
        EXPECT_EQ(alive, 0);

        survivor = make();
        ucv_resource_persistent_set(survivor, true);
        // Taken while a handle still exists. The persistent flag then keeps the object alive, so
        // the bare pointer stays good across the collection and can be turned back into a handle.
        auto* data = ucv_resource_data<counted>(survivor);
        survivor = {};
        ucv_gc(vm);
        ucv_object_add(uc_vm_scope_get(vm), "it", ucv_resource_of(data));
        // The second call has a plain object as `this`, hence the null.
        EXPECT_EQ(json_of(run(vm, "[it.alive(), { alive: it.alive }.alive()]")), "[ 1, null ]");

        // Two resources are alive at the end of the block, this one and the persistent one, and
        // the VM must destroy both. The handle left over remains usable but gives no data.
        survivor = make();
    }
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(ucv_resource_data<counted>(survivor), nullptr);
}

// Its destructor calls a script function, in the middle of whatever instruction dropped it.
struct farewell {
    static constexpr std::string_view resource_name = "test.farewell";

    ~farewell() { uc_vm_invoke(vm, "goodbye", {ucv_string_new("argument")}); }

    // The struct is an aggregate, so make() passes the VM straight to this member. The reference
    // requires the VM to outlive the object.
    uc_vm& vm;
};

TEST(Resources, MayCallIntoTheVmWhileBeingFreed) {
    uc_vm vm;
    const auto make = [](uc_vm& owner, const uc_args&) { return ucv_resource_make<farewell>(owner, owner); };
    ucv_object_add(uc_vm_scope_get(vm), "make", ucv_cfunction_new("make", make));
    // Assigning null drops one resource, and the exception drops `held` while it unwinds, so
    // goodbye runs twice. The intact a, b and caught show that the nested calls disturbed neither
    // the stack nor the exception being handled.
    EXPECT_EQ(json_of(run(vm, R"(calls = 0; goodbye = x => calls++;
                                 let r = make(), a = "first", b = "second", caught;
                                 r = null;
                                 try { let held = make(); null.x; } catch (e) { caught = e.type; }
                                 [a, b, caught, calls])")),
              R"([ "first", "second", "Reference error", 2 ])");
}

TEST(Vm, InvokesFunctionsBetweenProgramsAndSurvivesTheirExceptions) {
    uc_vm vm;
    uc_stdlib_load(vm, uc_vm_scope_get(vm));
    // The handler captures nothing, so it hands the message to the test through the registry of
    // the VM.
    uc_vm_exception_handler_set(vm, [](uc_vm& failed, const uc_exception& exception) {
        uc_vm_registry_set(failed, "test.message", ucv_string_new(exception.message));
    });
    // `total` is local to this program and lives on in the closure; `add` is assigned undeclared,
    // becomes a global, and can so be invoked by name later. The failed call in between must leave
    // the total at 2, so that add(3) gives 5.
    run(vm, "let total = 0; add = n => total += assert(n, 'nothing');");

    EXPECT_EQ(json_of(uc_vm_invoke(vm, "add", {ucv_int64_new(2)})), "2");
    EXPECT_TRUE(uc_vm_invoke(vm, "add").is_null());
    EXPECT_EQ(json_of(uc_vm_registry_get(vm, "test.message")), R"("nothing")");
    EXPECT_EQ(json_of(run(vm, "add(3)")), "5");

    // With no arguments the callee is the top of the stack, here the integer 1, which cannot be
    // called. The failed call must still remove it and leave the value below untouched.
    uc_vm_stack_push(vm, ucv_string_new("below"));
    uc_vm_stack_push(vm, ucv_int64_new(1));
    EXPECT_EQ(uc_vm_call(vm, false, 0), uc_exception_type::type);
    EXPECT_EQ(json_of(uc_vm_stack_pop(vm)), R"("below")");
}

TEST(Vm, DeliversSignalsInOrderAndKeepsThoseBehindAnException) {
    uc_vm vm{{.setup_signal_handlers = true}};
    uc_stdlib_load(vm, uc_vm_scope_get(vm));
    // The first VM still holds the signal handling, so a second one with the same config gets no
    // descriptor.
    EXPECT_EQ(uc_vm_signal_notifyfd(*std::make_unique<uc_vm>(vm.config)), -1);
    run(vm, "seen = []; signal('TERM', n => push(seen, n)); signal('HUP', n => die(push(seen, n)));");

    // Raised as 15 then 1, but delivered by ascending number: HUP comes first and its handler
    // dies, which ends the dispatch with TERM still pending and the descriptor readable. Running
    // the next program delivers TERM, giving [1, 15] and an idle descriptor.
    std::raise(SIGTERM);
    std::raise(SIGHUP);
    pollfd pending{.fd = uc_vm_signal_notifyfd(vm), .events = POLLIN};
    EXPECT_EQ(uc_vm_signal_dispatch(vm), uc_exception_type::user);
    EXPECT_EQ(poll(&pending, 1, 0), 1);
    EXPECT_EQ(json_of(run(vm, "seen")), "[ 1, 15 ]");
    EXPECT_EQ(poll(&pending, 1, 0), 0);
}

} // namespace
} // namespace vx::test
