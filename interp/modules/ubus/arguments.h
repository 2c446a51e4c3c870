// How the functions of `ubus` take their arguments, and how they fail.
#pragma once

#include <array>

#include "bus/protocol.h"
#include "core/blob.h"
#include "interp/modules/support.h"

namespace vx::modules::ubus {

struct failure {
    ubus_status_code status;
    std::string message;
};

template <class T>
using outcome = std::expected<T, failure>;
using result = outcome<uc_value>;

[[gnu::format(printf, 2, 3)]] std::unexpected<failure> fail(ubus_status_code status, const char* format, ...);

// True, or the status with the message.
[[gnu::format(printf, 2, 3)]] result check(ubus_status_code status, const char* format, ...);

enum class kind : uint8_t { any, integer, string, array, object, function };
enum presence : uint8_t { optional, required };

struct parameter {
    const char* name;
    kind type;
    presence need = optional;
};

// With `named`, a single object may carry the arguments under the names of the parameters.
enum class passing : uint8_t { positional, named };

outcome<void> read_arguments(std::span<const parameter> parameters, const uc_args& args, passing style,
                             std::span<uc_value> values);

// One checked value for each parameter, for a structured binding.
template <size_t Count>
outcome<std::array<uc_value, Count>> read_arguments(const parameter (&parameters)[Count], const uc_args& args,
                                                    passing style = passing::positional) {
    std::array<uc_value, Count> values;
    return read_arguments(parameters, args, style, values).transform([&] { return std::move(values); });
}

// An object, or null, as the message to send.
outcome<blob_buf> message_of(const uc_value& data);

} // namespace vx::modules::ubus
