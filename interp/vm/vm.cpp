// A VM's life, and the small things that an embedder reads and sets.
#include "interp/vm.h"

#include <sys/mman.h>

#include <cmath>
#include <ranges>

#include "interp/module.h"
#include "interp/vm/machine.h"

namespace vx {
namespace {

// Builds a VM, runs programs in it, takes it down, and gives an embedder access to its stack,
// scope, registry and collector. The machine behind uc_vm holds the state that these functions
// share. The global scope contains itself as `global`, a cycle that reference counts alone cannot
// free, so the destructor ends by having the collector release everything. Value stack slots have
// a fixed address for the VM's whole life, which lets frames and open upvalues point straight into
// them.
uc_value make_global_scope(uc_vm& vm) {
    const uc_value search_path = ucv_array_new(vm);
    for (const std::string& pattern : vm.config.module_search_path)
        ucv_array_push(search_path, ucv_string_new(pattern));

    uc_value scope = ucv_object_new(vm);
    ucv_object_add(scope, "REQUIRE_SEARCH_PATH", search_path);
    ucv_object_add(scope, "modules", ucv_object_new(vm));
    ucv_object_add(scope, "NaN", ucv_double_new(NAN));
    ucv_object_add(scope, "Infinity", ucv_double_new(INFINITY));
    ucv_object_add(scope, "global", scope);
    return scope;
}

} // namespace

uc_stack::uc_stack() {
    // Anonymous memory comes zeroed, so no constructors run for the slots, and pages take up
    // memory only once they are touched.
    void* memory = mmap(nullptr, capacity * sizeof(uc_value), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED)
        uc_out_of_memory();
    top = bottom_ = static_cast<uc_value*>(memory);
}

// Unmapping runs no destructors, so the values must be gone by now; uc_vm's destructor cuts the
// stack for that.
uc_stack::~uc_stack() {
    munmap(static_cast<void*>(bottom_), capacity * sizeof(uc_value));
}

// Closures that capture the same slot get the same upvalue and so see each other's changes. The
// list is kept sorted by address: with slots 2 and 5 open, capturing 3 inserts between them.
uc_value uc_machine::capture(uc_vm& vm, uc_value* slot) {
    const auto location = [](const uc_value& upvalue) { return uc_as<uc_upvalue>(upvalue).location; };
    const auto place = std::ranges::lower_bound(open_upvalues, slot, {}, location);
    if (place != open_upvalues.end() && location(*place) == slot)
        return *place;
    return *open_upvalues.insert(place, ucv_upvalref_new(vm, slot));
}

// Works from the back of the sorted list, where the highest slots are, and hands each upvalue its
// value before the slot goes away.
void uc_machine::close_upvalues(const uc_value* from) {
    for (; has_open_upvalues(from); open_upvalues.pop_back()) {
        auto& upvalue = uc_as<uc_upvalue>(open_upvalues.back());
        upvalue.close(*upvalue.location);
    }
}

const uc_frame* uc_machine::script_frame(size_t depth) const {
    for (const uc_frame& frame : frames | std::views::reverse) {
        // Frames without a script function are passed over and do not use up depth, so 0 means the
        // innermost script frame.
        if (frame.function() && depth-- == 0)
            return &frame;
    }
    return nullptr;
}

uc_vm::uc_vm(uc_parse_config parse_config) : config(std::move(parse_config)), machine(std::make_unique<uc_machine>()) {
    // Reserved up front, so that pushing frames up to this limit does not move those that the run
    // loop points to.
    machine->frames.reserve(uc_machine::max_frames);
    machine->scope = make_global_scope(*this);
    machine->exception_handler = uc_default_exception_handler;
    if (config.setup_signal_handlers)
        uc_signals_start(*this);
}

uc_vm::~uc_vm() {
    // Comes first, so that the native handler no longer finds this VM while its parts are torn
    // down.
    uc_signals_stop(*this);
    machine->frames.clear();
    machine->cut_stack(machine->stack.bottom());
    machine->collector.release_all();
}

uc_vm_status uc_vm_execute(uc_vm& vm, const uc_value& program, uc_value& result) {
    const uc_function* entry = uc_program_entry(program);
    // A program without an entry ends up as a call of null.
    const auto returned = uc_call(vm, entry ? uc_top_level_closure(vm, *entry) : uc_null);
    result = returned.value_or(uc_null);
    if (returned)
        return uc_vm_status::ok;

    // An exit is no error: the exception is cleared unreported, and the exit code takes the place
    // of the null stored above.
    if (vm.exception.type == uc_exception_type::exit) {
        uc_vm_exception_clear(vm);
        result = ucv_int64_new(vm.exit_code);
        return uc_vm_status::exit;
    }
    uc_vm_exception_report(vm);
    return uc_vm_status::error;
}

// A failed call yields null, which the caller cannot tell from a function that returned null.
uc_value uc_vm_invoke(uc_vm& vm, std::string_view name, std::initializer_list<uc_value> args) {
    const auto result = uc_call(vm, ucv_property_get(vm.machine->scope, name), args);
    uc_vm_exception_report(vm);
    return result.value_or(uc_null);
}

void uc_vm_stack_push(uc_vm& vm, uc_value value) {
    if (!vm.machine->stack.has_room(1))
        uc_out_of_memory();
    vm.machine->stack.push(std::move(value));
}

uc_value uc_vm_stack_pop(uc_vm& vm) {
    return vm.machine->stack.size() ? vm.machine->stack.pop() : uc_null;
}

const uc_value& uc_vm_stack_peek(uc_vm& vm, size_t depth) {
    return depth < vm.machine->stack.size() ? vm.machine->stack.peek(depth) : uc_null;
}

const uc_value& uc_vm_scope_get(uc_vm& vm) {
    return vm.machine->scope;
}

// Anything but an object is ignored, and the old scope stays.
void uc_vm_scope_set(uc_vm& vm, uc_value scope) {
    if (scope.is_object())
        vm.machine->scope = std::move(scope);
}

const uc_value& uc_vm_registry_get(uc_vm& vm, std::string_view key) {
    return ucv_object_get(vm.machine->registry, key);
}

void uc_vm_registry_set(uc_vm& vm, std::string_view key, uc_value value) {
    // The registry object is created by the first store, so until then the other registry
    // functions work on null.
    if (vm.machine->registry.is_null())
        vm.machine->registry = ucv_object_new(vm);
    ucv_object_add(vm.machine->registry, key, std::move(value));
}

// Asks for the flag rather than the value, so a key stored with null still counts as existing.
bool uc_vm_registry_exists(uc_vm& vm, std::string_view key) {
    bool found = false;
    ucv_object_get(vm.machine->registry, key, &found);
    return found;
}

bool uc_vm_registry_delete(uc_vm& vm, std::string_view key) {
    return ucv_object_delete(vm.machine->registry, key);
}

bool uc_vm_gc_start(uc_vm& vm, uint16_t interval) {
    // Zero means that automatic collection is off, so a start with 0 uses 1 instead.
    interval = std::max<uint16_t>(interval, 1);
    return std::exchange(vm.machine->gc_interval, interval) != interval;
}

bool uc_vm_gc_stop(uc_vm& vm) {
    // Also cancels a collection that is due but was still waiting for its POP.
    vm.machine->attention &= ~uc_machine::collection_due;
    return std::exchange(vm.machine->gc_interval, 0) != 0;
}

size_t ucv_gc(uc_vm& vm) {
    vm.machine->attention &= ~uc_machine::collection_due;
    return vm.machine->collector.collect();
}

void uc_function_list_register(const uc_value& object, std::span<const uc_function_entry> functions) {
    // Added from last to first, so of two entries with the same name the earlier one is added
    // last.
    for (const auto& [name, function] : functions | std::views::reverse)
        ucv_object_add(object, name, ucv_cfunction_new(name, function));
}

} // namespace vx
