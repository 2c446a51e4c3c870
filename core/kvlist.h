// Values by name, in the byte order of the names. The store owns copies of both.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>

namespace vx {

// Looks names up by view, without making a string.
template <typename Value>
using kvlist = std::map<std::string, Value, std::less<>>;

// Key and value may point into the entry that they replace.
template <typename Value>
void kvlist_set(kvlist<Value>& store, std::string_view key, std::type_identity_t<Value> value) {
    store.insert_or_assign(std::string{key}, std::move(value));
}

template <typename Value>
[[nodiscard]] Value* kvlist_get(kvlist<Value>& store, std::string_view key) {
    const auto found = store.find(key);
    return found == store.end() ? nullptr : &found->second;
}

template <typename Value>
[[nodiscard]] const Value* kvlist_get(const kvlist<Value>& store, std::string_view key) {
    const auto found = store.find(key);
    return found == store.end() ? nullptr : &found->second;
}

// False when there was no such entry.
template <typename Value>
bool kvlist_delete(kvlist<Value>& store, std::string_view key) {
    const auto found = store.find(key);
    if (found == store.end())
        return false;
    store.erase(found);
    return true;
}

} // namespace vx
