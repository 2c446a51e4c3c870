// Deciding whether a firmware image may be installed.
#pragma once

#include "bus/protocol.h"
#include "core/blobmsg.h"
#include "core/json.h"
#include "core/spawn.h"
#include "core/uloop.h"

#include <expected>
#include <optional>
#include <string>

namespace vx::init {

// Long enough for the slowest image check; a validator that takes longer is taken to hang.
inline constexpr milliseconds validation_time_limit = 60s;

// Runs the validation script from the event loop, so that PID 1 goes on serving meanwhile, and gives the object that it
// prints, or why there is none, to the callback. That may destroy the validation.
//
// A script that has not printed its object within the time limit is killed, with whatever it started. Once it has, it
// is left alone: it may have left a child behind that holds the pipe open.
class firmware_validation : pinned {
public:
    using result = std::expected<blob_buf, std::string>;

    explicit firmware_validation(delegate<void(result&&)> on_done, milliseconds time_limit = validation_time_limit);
    ~firmware_validation();

    // The callback comes later, unless this fails at once.
    [[nodiscard]] std::expected<void, std::string> start(const command_line& validator);

private:
    void on_readable(unsigned events);
    void on_time_limit();
    void kill_validator();
    void finish(result outcome);

    delegate<void(result&&)> on_done_;
    milliseconds time_limit_;
    c_ptr<json_tokener, json_tokener_free> parser_;
    bool begun_ = false;
    unique_fd pipe_;
    uloop_fd watcher_{bind<&firmware_validation::on_readable>(this)};
    uloop_timeout limit_{bind<&firmware_validation::on_time_limit>(this)};
    uloop_process validator_{[](int) {}};
};

// The validation script and its argument.
[[nodiscard]] command_line validation_command(std::string_view image);

struct upgrade_refusal {
    ubus_status_code status;
    std::string message;
};

[[nodiscard]] std::optional<upgrade_refusal> refusal_for(blob_attr validation, bool forced, bool keeps_backup);

// Puts each option into the environment as UPGRADE_OPT_<NAME>.
void export_upgrade_options(blob_attr options);

} // namespace vx::init
