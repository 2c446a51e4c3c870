#include "init/varoz/system/firmware.h"

#include "core/blobmsg_json.h"
#include "core/files.h"
#include "core/json.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace vx::init {
namespace {

constexpr const char* validation_script = "/usr/libexec/validate_firmware_image";

std::unexpected<std::string> failure(std::string_view reason) {
    return std::unexpected{concat("Firmware image couldn't be validated: ", reason)};
}

std::unexpected<std::string> system_failure(const char* call, int error) {
    return failure(strprintf("%s() failed: %s (%d)", call, std::strerror(error), error));
}

} // namespace

firmware_validation::firmware_validation(delegate<void(result&&)> on_done, milliseconds time_limit)
    : on_done_{on_done}, time_limit_{time_limit} {}

firmware_validation::~firmware_validation() {
    if (pipe_)
        kill_validator();
}

std::expected<void, std::string> firmware_validation::start(const command_line& validator) {
    parser_.reset(json_tokener_new());
    if (!parser_)
        return failure("json_tokener_new() failed");
    auto pipe = make_pipe();
    if (!pipe)
        return system_failure("pipe", pipe.error());
    // A group of its own, so that a validator that hangs goes with its children.
    const auto pid = spawn(validator, {.input = spawn_options::dev_null,
                                       .output = pipe->write.get(),
                                       .error = spawn_options::dev_null,
                                       .prepare = [] { setpgid(0, 0); }});
    if (!pid)
        return system_failure("fork", pid.error());

    uloop_process_add(validator_, *pid);
    pipe_ = std::move(pipe->read);
    watcher_.fd = pipe_.get();
    uloop_fd_add(watcher_, ULOOP_READ | ULOOP_ERROR_CALLBACK);
    uloop_timeout_set(limit_, time_limit_);
    return {};
}

// Stops at the end of the first value.
void firmware_validation::on_readable(unsigned /*events*/) {
    std::array<char, 64> piece;
    const ssize_t length = retry_on_eintr([&] { return read(pipe_.get(), piece.data(), piece.size()); });
    if (length < 0 && errno == EAGAIN)
        return;
    if (length < 0)
        return finish(system_failure("read", errno));
    if (length == 0)
        return finish(failure(begun_ ? "incomplete JSON input" : "no JSON input"));
    begun_ = true;

    json_ptr value{json_tokener_parse_ex(parser_.get(), piece.data(), static_cast<int>(length))};
    const json_tokener_error error = json_tokener_get_error(parser_.get());
    if (error == json_tokener_continue)
        return;
    if (error != json_tokener_success)
        return finish(failure(strprintf("failed to parse JSON: %s (%d)", json_tokener_error_desc(error), error)));
    if (!json_object_is_type(value.get(), json_type_object))
        return finish(failure("result is not an JSON object"));

    blob_buf object;
    blobmsg_add_object(object, value.get());
    finish(std::move(object));
}

void firmware_validation::on_time_limit() {
    kill_validator();
    finish(failure("the validation script took too long"));
}

void firmware_validation::kill_validator() {
    // Only while it is unreaped is its pid sure to be its group's.
    if (validator_.pending())
        kill(-validator_.pid, SIGKILL);
}

void firmware_validation::finish(result outcome) {
    uloop_fd_delete(watcher_);
    uloop_timeout_cancel(limit_);
    pipe_.reset();
    on_done_(std::move(outcome));
}

command_line validation_command(std::string_view image) {
    return {validation_script, std::string{image}};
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
