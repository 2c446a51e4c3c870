// Resources: script values that carry native data.
//
// The typed form keeps a C++ object inside the value and destroys it with the last reference:
//
//     struct timer {
//         static constexpr std::string_view resource_name = "uloop.timer";
//         static constexpr size_t resource_slots = 1; // optional
//     };
//
//     uc_type_declare<timer>(vm, timer_methods);             // once, in the module's entry function
//     uc_value handle = ucv_resource_make<timer>(vm, ...);   // arguments go to the constructor
//     timer* self = ucv_resource_data<timer>(args.self());   // nullptr for anything else
//
// Script values that may lead back to the resource (callbacks, above all) belong in its slots, where the collector
// sees them. A uc_value member is safe too, but a cycle through it lasts until the VM is freed.
#pragma once

#include <memory>

#include "interp/value.h"

namespace vx {

using uc_resource_free = void (*)(void* data);

struct uc_resource_type {
    uc_vm* vm;
    std::string name;
    uc_value prototype;
    uc_resource_free free;
};

inline constexpr size_t uc_max_resource_slots = 255;

// Returns the existing type when the name is taken. Types live as long as the VM, which frees the data of whatever
// resources are left when it goes.
VX_EXPORT uc_resource_type& ucv_resource_type_add(uc_vm& vm, std::string_view name, uc_value prototype,
                                                  uc_resource_free free);
VX_EXPORT uc_resource_type* ucv_resource_type_lookup(uc_vm& vm, std::string_view name);

// A plain resource holds one pointer; an extended one holds `size` zeroed bytes and `slots` script values.
VX_EXPORT uc_value ucv_resource_new(uc_resource_type& type, void* data);
VX_EXPORT uc_value ucv_resource_new_ex(uc_vm& vm, uc_resource_type* type, void*& data, size_t slots, size_t size);

// nullptr unless the value is a resource of the named type; an empty name accepts any.
VX_EXPORT void* ucv_resource_data(const uc_value& value, std::string_view type_name);
// Where a plain resource keeps its pointer, so that closing it can clear that.
VX_EXPORT void** ucv_resource_dataptr(const uc_value& value, std::string_view type_name);

VX_EXPORT const uc_value& ucv_resource_value_get(const uc_value& resource, size_t slot);
VX_EXPORT bool ucv_resource_value_set(const uc_value& resource, size_t slot, uc_value value);

// A persistent resource stays alive without any handle, as a registered timer must. Clearing the flag may free it.
VX_EXPORT void ucv_resource_persistent_set(const uc_value& resource, bool persistent);

// The extended resource whose data area starts at `data`. Null once it is being destroyed.
VX_EXPORT uc_value ucv_resource_of(void* data);

template <class T>
T* ucv_resource_data(const uc_value& value) {
    return static_cast<T*>(ucv_resource_data(value, T::resource_name));
}

template <class T>
uc_resource_type& ucv_resource_type_add(uc_vm& vm, uc_value prototype) {
    return ucv_resource_type_add(vm, T::resource_name, std::move(prototype),
                                 [](void* data) { std::destroy_at(static_cast<T*>(data)); });
}

template <class T, class... Args>
uc_value ucv_resource_make(uc_vm& vm, Args&&... args) {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    size_t slots = 0;
    if constexpr (requires { T::resource_slots; }) {
        static_assert(T::resource_slots <= uc_max_resource_slots);
        slots = T::resource_slots;
    }

    void* data = nullptr;
    uc_value resource = ucv_resource_new_ex(vm, &ucv_resource_type_add<T>(vm, {}), data, slots, sizeof(T));
    std::construct_at(static_cast<T*>(data), std::forward<Args>(args)...);
    return resource;
}

} // namespace vx
