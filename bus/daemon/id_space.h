// Things that are known by a random id. Nothing else guards an object without a path, so ids must be unpredictable.
#pragma once

#include "bus/protocol.h"
#include "core/delegate.h"

#include <map>
#include <optional>

namespace vx::ravad {

// Gives nothing when it has failed.
using random_source = delegate<std::optional<uint32_t>()>;

template <typename T>
class id_space {
public:
    explicit id_space(random_source random) : random_{random} {}

    // Calls `make` with a free id; null when none could be drawn.
    template <typename Factory>
    T* add(Factory make) {
        while (const auto id = random_()) {
            if (*id >= ubus_first_dynamic_id && !members_.contains(*id))
                return members_.emplace(*id, make(*id)).first->second.get();
        }
        return nullptr;
    }

    [[nodiscard]] T* find(uint32_t id) const {
        const auto member = members_.find(id);
        return member == members_.end() ? nullptr : member->second.get();
    }

    void erase(uint32_t id) { members_.erase(id); }

private:
    random_source random_;
    std::map<uint32_t, std::unique_ptr<T>> members_;
};

} // namespace vx::ravad
