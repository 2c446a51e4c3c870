// Fills a list of constants, each once.
#pragma once

#include "core/bytes.h"
#include "interp/value/number.h"
#include "interp/value/object.h"

namespace vx {

class uc_constant_pool {
public:
    explicit uc_constant_pool(std::vector<uc_value>& values) : values_(values) {}

    uint32_t add(std::string_view text) {
        const uc_member* known = strings_.find(text);
        return known ? index_of(*known) : add(ucv_string_new(text));
    }

    // A string or a number.
    uint32_t add(const uc_value& value) {
        if (value.is_string())
            return add(strings_, value, value);
        const uint64_t bits = uc_number::of(value).bits();
        return add(value.is_double() ? doubles_ : integers_, ucv_string_new(text_of(object_bytes(bits))), value);
    }

private:
    static uint32_t index_of(const uc_member& member) { return static_cast<uint32_t>(uc_small_get(member.value)); }

    uint32_t add(uc_object& index, const uc_value& key, const uc_value& value) {
        if (const uc_member* known = index.find(key))
            return index_of(*known);
        index.put(key, uc_small_new(values_.size()));
        values_.push_back(value);
        return static_cast<uint32_t>(values_.size() - 1);
    }

    std::vector<uc_value>& values_;
    uc_object strings_;
    uc_object integers_;
    uc_object doubles_;
};

} // namespace vx
