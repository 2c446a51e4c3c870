#include "init/varoz/system/firmware.h"

#include "core/blobmsg_json.h"
#include "core/files.h"
#include "core/json.h"
#include "core/spawn.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>

namespace vx::init {
namespace {

constexpr const char* validation_script = "/usr/libexec/validate_firmware_image";

std::unexpected<std::string> failure(std::string_view reason) {
    return std::unexpected{concat("Firmware image couldn't be validated: ", reason)};
}

std::unexpected<std::string> system_failure(const char* call, int error) {
    return failure(strprintf("%s() failed: %s (%d)", call, std::strerror(error), error));
}

ssize_t read_feeding(int pipe, std::span<char> buffer, watchdog& dog) {
    pollfd readable{.fd = pipe, .events = POLLIN};
    while (poll(&readable, 1, static_cast<int>(dog.keep_alive().count())) <= 0) {
    }
    return retry_on_eintr([&] { return read(pipe, buffer.data(), buffer.size()); });
}

// Stops at the end of the first value: the script may have left a child that holds the pipe open.
std::expected<json_ptr, std::string> read_json_value(int pipe, watchdog& dog) {
    const c_ptr<json_tokener, json_tokener_free> parser{json_tokener_new()};
    if (!parser)
        return failure("json_tokener_new() failed");

    std::array<char, 64> piece;
    for (bool begun = false;; begun = true) {
        const ssize_t length = read_feeding(pipe, piece, dog);
        if (length < 0)
            return system_failure("read", errno);
        if (length == 0)
            return failure(begun ? "incomplete JSON input" : "no JSON input");

        json_ptr value{json_tokener_parse_ex(parser.get(), piece.data(), static_cast<int>(length))};
        const json_tokener_error error = json_tokener_get_error(parser.get());
        if (error == json_tokener_success)
            return value;
        if (error != json_tokener_continue)
            return failure(strprintf("failed to parse JSON: %s (%d)", json_tokener_error_desc(error), error));
    }
}

} // namespace

std::expected<blob_buf, std::string> validate_firmware_image(zstring_view path, watchdog& dog) {
    auto pipe = make_pipe();
    if (!pipe)
        return system_failure("pipe", pipe.error());
    const auto pid =
        spawn({validation_script, path.c_str()},
              {.input = spawn_options::dev_null, .output = pipe->write.get(), .error = spawn_options::dev_null});
    if (!pid)
        return system_failure("fork", pid.error());
    pipe->write.reset();

    const auto value = read_json_value(pipe->read.get(), dog);
    if (!value)
        return std::unexpected{value.error()};
    if (!json_object_is_type(value->get(), json_type_object))
        return failure("result is not an JSON object");

    blob_buf result;
    blobmsg_add_object(result, value->get());
    return result;
}

std::optional<upgrade_refusal> refusal_for(blob_attr validation, bool forced, bool keeps_backup) {
    constexpr blobmsg_policy_entry policy[] = {
        {"valid", BLOBMSG_TYPE_BOOL},
        {"forceable", BLOBMSG_TYPE_BOOL},
        {"allow_backup", BLOBMSG_TYPE_BOOL},
    };
    const auto [valid, forceable, allow_backup] = blobmsg_fields(policy, validation);

    if (!valid || !forceable || !allow_backup)
        return {{UBUS_STATUS_INVALID_ARGUMENT, "Validation script provided invalid input"}};
    if (!blobmsg_get_bool(valid)) {
        if (!blobmsg_get_bool(forceable))
            return {{UBUS_STATUS_NOT_SUPPORTED, "Firmware image is broken and cannot be installed"}};
        if (!forced)
            return {{UBUS_STATUS_NOT_SUPPORTED, "Firmware image is invalid"}};
    } else if (keeps_backup && !blobmsg_get_bool(allow_backup)) {
        return {{UBUS_STATUS_NOT_SUPPORTED, "Firmware image doesn't allow preserving a backup"}};
    }
    return std::nullopt;
}

void export_upgrade_options(blob_attr options) {
    for (const blob_attr option : blobmsg_children(options)) {
        const zstring_view name = blobmsg_name(option);
        const blobmsg_type type = blobmsg_type_of(option);
        if (!std::ranges::all_of(name, [](unsigned char c) { return std::isalnum(c) || c == '_'; })) {
            std::fprintf(stderr, "Option \"%s\" contains invalid characters\n", name.c_str());
        } else if (type != BLOBMSG_TYPE_BOOL && type != BLOBMSG_TYPE_INT16 && type != BLOBMSG_TYPE_INT32) {
            std::fprintf(stderr, "Option \"%s\" has unsupported type: %d\n", name.c_str(), type);
        } else {
            std::string variable = concat("UPGRADE_OPT_", name);
            std::ranges::transform(variable, variable.begin(), [](unsigned char c) { return std::toupper(c); });
            setenv(variable.c_str(), strprintf("%u", static_cast<unsigned>(blobmsg_cast_u64(option))).c_str(), 1);
        }
    }
}

} // namespace vx::init
