/*
 * Ties native data to script values and calls the type's free function when a resource ends. A
 * resource either holds a pointer it was given, or carries zeroed data and value slots behind its
 * header in one allocation, which the flag bit records. Types are kept in the machine's list and
 * found by name. Finalizing takes type and data away from a resource, so that later lookups of its
 * data yield null.
 */
#include "interp/resource.h"

#include <cstring>

#include "interp/value/heap.h"
#include "interp/vm/machine.h"

namespace vx {
namespace {

constexpr size_t data_alignment = 8;

// An empty name accepts a resource of any type. A finalized resource has no type left and fails
// each lookup by name.
uc_resource* resource_named(const uc_value& value, std::string_view type_name) {
    auto* resource = uc_if<uc_resource>(value);
    if (!resource || type_name.empty())
        return resource;
    return resource->resource_type && resource->resource_type->name == type_name ? resource : nullptr;
}

std::span<uc_value> slots_of(const uc_value& value) {
    return value.is_resource() ? uc_as<uc_resource>(value).slots : std::span<uc_value>();
}

} // namespace

// The slots lie in raw memory behind the object, so they must be destroyed by hand. That comes
// second, which leaves them intact while the free function runs.
uc_resource::~uc_resource() {
    finalize();
    std::ranges::destroy(slots);
}

void uc_resource::finalize() {
    // Both fields are cleared before the call, so a second finalize(), or one from within the free
    // function, does nothing.
    const uc_resource_type* kind = std::exchange(resource_type, nullptr);
    void* native = std::exchange(data, nullptr);
    if (kind && kind->free)
        kind->free(native);
}

uc_resource_type* ucv_resource_type_lookup(uc_vm& vm, std::string_view name) {
    auto& types = vm.machine->resource_types;
    const auto found = std::ranges::find(types, name, &uc_resource_type::name);
    return found == types.end() ? nullptr : &*found;
}

uc_resource_type& ucv_resource_type_add(uc_vm& vm, std::string_view name, uc_value prototype, uc_resource_free free) {
    // The first registration of a name wins; prototype and free function of a later one are
    // dropped.
    if (uc_resource_type* existing = ucv_resource_type_lookup(vm, name))
        return *existing;
    return vm.machine->resource_types.emplace_front(&vm, std::string(name), std::move(prototype), free);
}

uc_value ucv_resource_new(uc_resource_type& type, void* data) {
    uc_value resource = uc_make<uc_resource>(&type);
    uc_as<uc_resource>(resource).data = data;
    return type.vm->machine->track(std::move(resource));
}

uc_value ucv_resource_new_ex(uc_vm& vm, uc_resource_type* type, void*& data, size_t slots, size_t size) {
    slots = std::min(slots, uc_max_resource_slots);
    // Rounds up so that the slots behind the data are aligned: 10 bytes become (10 + 7) / 8 * 8 =
    // 16.
    size = (size + data_alignment - 1) / data_alignment * data_alignment;

    auto* resource = uc_heap_new<uc_resource>(size + slots * sizeof(uc_value), type);
    auto* area = reinterpret_cast<std::byte*>(resource + 1);
    resource->set(uc_heap::flag_bit, true);
    resource->data = data = std::memset(area, 0, size);
    resource->slots = {static_cast<uc_value*>(static_cast<void*>(area + size)), slots};
    std::ranges::uninitialized_default_construct(resource->slots);
    return vm.machine->track(uc_value::adopt(resource));
}

// Accepts just the data pointers given out by ucv_resource_new_ex(), since it steps back over the
// header. A resource that is being destroyed has no references and gives null instead of coming
// back to life.
uc_value ucv_resource_of(void* data) {
    uc_resource* resource = static_cast<uc_resource*>(data) - 1;
    return resource->references() && resource->data ? uc_value::share(resource) : uc_value();
}

void* ucv_resource_data(const uc_value& value, std::string_view type_name) {
    const uc_resource* resource = resource_named(value, type_name);
    return resource ? resource->data : nullptr;
}

void** ucv_resource_dataptr(const uc_value& value, std::string_view type_name) {
    uc_resource* resource = resource_named(value, type_name);
    // Data inside the allocation cannot be replaced by another pointer, so such a resource gives
    // nullptr.
    return resource && !resource->flagged() ? &resource->data : nullptr;
}

const uc_value& ucv_resource_value_get(const uc_value& resource, size_t slot) {
    const auto slots = slots_of(resource);
    return slot < slots.size() ? slots[slot] : uc_null;
}

bool ucv_resource_value_set(const uc_value& resource, size_t slot, uc_value value) {
    const auto slots = slots_of(resource);
    if (slot >= slots.size())
        return false;
    slots[slot] = std::move(value);
    return true;
}

// Being persistent is one reference that no handle stands for.
void ucv_resource_persistent_set(const uc_value& resource, bool persistent) {
    auto* target = uc_if<uc_resource>(resource);
    // Setting the same state twice must not count twice, so an unchanged flag ends it here.
    if (!target || std::exchange(target->persistent, persistent) == persistent)
        return;
    // Detaching a shared handle leaves its reference behind; adopting the resource in a temporary
    // gives that reference back.
    if (persistent)
        uc_value::share(target).detach();
    else
        uc_value::adopt(target);
}

} // namespace vx
