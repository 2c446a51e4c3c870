// What the library's tests share.
#pragma once

#include "bus/ubus.h"
#include "core/blobmsg_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vx {

// Only bounds a failure.
inline constexpr milliseconds patience = 120s;

// Runs the event loop until the condition holds.
[[nodiscard]] inline bool eventually(function_ref<bool()> condition) {
    const auto deadline = uloop_clock::now() + patience;
    while (!condition()) {
        if (uloop_clock::now() > deadline)
            return false;
        uloop_run_timeout(5ms);
    }
    return true;
}

inline owned_blob from_json(zstring_view text) {
    blob_buf message;
    EXPECT_TRUE(blobmsg_add_json_from_string(message, text));
    return blob_memdup(message.head());
}

inline std::string to_json(blob_attr message) {
    return blobmsg_format_json(message).value_or("?");
}

// A request that writes down what happens to it.
template <typename Request = ubus_pending_request>
struct recorded : Request {
    recorded() {
        this->on_data = [this](blob_attr reply) { log.push_back(to_json(reply)); };
        this->on_complete = [this](ubus_status_code status) { log.emplace_back(ubus_strerror(status)); };
    }

    [[nodiscard]] bool ends() {
        return eventually([this] { return !this->pending(); });
    }

    std::vector<std::string> log;
};

} // namespace vx
