#include "bus/cli/commands.h"

#include "core/blobmsg_json.h"

#include <cstdio>

namespace vx::ubus_cli {
namespace {

constexpr std::chrono::seconds default_timeout = 30s;
constexpr int exit_status_limit = 256;

// --- Output ---

void print_line(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

void print_event(std::string_view name, blob_attr data) {
    std::string line = "{ ";
    append_json_string(line, name);
    print_line(concat(line, ": ", blobmsg_format_json(data).value_or("null"), " }"));
    std::fflush(stdout);
}

// An object may answer with any number, and none of them must pass for success.
int exit_status_of(ubus_status_code status) {
    return status >= 0 && status < exit_status_limit ? status : UBUS_STATUS_UNKNOWN_ERROR;
}

int conclude(const invocation& command, ubus_status_code status) {
    if (status != UBUS_STATUS_OK && !command.options.simple)
        std::fprintf(stderr, "Command failed: %s\n", ubus_strerror(status));
    return exit_status_of(status);
}

// Where the message ends up in a log, it has to say which call it is about.
int conclude_call(const invocation& command, ubus_status_code status) {
    if (status == UBUS_STATUS_OK || command.options.simple || isatty(STDERR_FILENO))
        return conclude(command, status);
    std::fprintf(stderr, "Command failed: ubus call %s (%s)\n", join(command.arguments, " ").c_str(),
                 ubus_strerror(status));
    return exit_status_limit - exit_status_of(status);
}

int registration_failed(const invocation& command, zstring_view name, ubus_status_code status) {
    if (!command.options.simple)
        std::fprintf(stderr, "Error while registering for event '%s': %s\n", name.c_str(), ubus_strerror(status));
    return exit_failed;
}

std::optional<std::string> argument_type_name(blob_attr argument) {
    if (blobmsg_type_of(argument) != BLOBMSG_TYPE_INT32)
        return std::nullopt;
    switch (blobmsg_get_u32(argument)) {
    case BLOBMSG_TYPE_ARRAY:
        return R"("Array")";
    case BLOBMSG_TYPE_TABLE:
        return R"("Table")";
    case BLOBMSG_TYPE_STRING:
        return R"("String")";
    case BLOBMSG_TYPE_INT32:
        return R"("Integer")";
    case BLOBMSG_TYPE_BOOL:
        return R"("Boolean")";
    default:
        return "\"(unknown)\"";
    }
}

void print_signature(const ubus_lookup_result& object) {
    const auto name_types = [](blob_attr element) { return argument_type_name(element); };
    std::printf("'%s' @%08x\n", object.path.c_str(), object.id);
    for (const blob_attr method : object.signature.children())
        print_line(concat("\t", blobmsg_format_json_with_cb(method, false, name_types).value_or("")));
}

// --- Input ---

bool parse_message(const invocation& command, size_t index, blob_buf& message) {
    return index >= command.arguments.size() || blobmsg_add_json_from_string(message, command.arguments[index]);
}

// --- Waiting ---

// Serves the bus until the loop is ended, by a callback or a signal, or the time is up.
ubus_status_code serve(ubus_connection& bus, std::optional<std::chrono::seconds> limit) {
    uloop_timeout timer{uloop_end};
    if (limit > 0s)
        uloop_timeout_set(timer, *limit);
    if (!uloop_cancelled)
        uloop_run();
    return bus.connected() ? UBUS_STATUS_OK : UBUS_STATUS_CONNECTION_FAILED;
}

} // namespace

int list(const invocation& command) {
    std::optional<std::string_view> path;
    if (!command.arguments.empty())
        path = command.arguments[0];

    const auto print = [&](const ubus_lookup_result& object) {
        if (command.options.verbose && !command.options.simple)
            print_signature(object);
        else
            print_line(object.path);
    };
    return conclude(command, ubus_lookup(command.bus, path, print));
}

int call(const invocation& command) {
    blob_buf message;
    if (!parse_message(command, 2, message))
        return conclude_call(command, UBUS_STATUS_PARSE_ERROR);
    const auto object = ubus_lookup_id(command.bus, command.arguments[0]);
    if (!object)
        return conclude(command, object.error());

    bool printable = true;
    const auto print = [&](blob_attr reply) {
        if (const auto text = blobmsg_format_json(reply, true, command.options.simple ? json_compact : 0))
            print_line(*text);
        else
            printable = false;
    };
    const auto status = ubus_invoke(command.bus, *object, command.arguments[1], message.head(), print,
                                    command.options.timeout.value_or(default_timeout));
    return conclude_call(command, status == UBUS_STATUS_OK && !printable ? UBUS_STATUS_PARSE_ERROR : status);
}

int send(const invocation& command) {
    blob_buf message;
    if (!parse_message(command, 1, message))
        return conclude(command, UBUS_STATUS_PARSE_ERROR);
    return conclude(command, ubus_send_event(command.bus, command.arguments[0], message.head()));
}

int listen(const invocation& command) {
    static constexpr std::array<zstring_view, 1> everything = {"*"};

    ubus_add_uloop(command.bus);
    ubus_event_listener listener{print_event};
    for (const zstring_view pattern : command.arguments.empty() ? everything : command.arguments) {
        if (const auto status = ubus_register_event_handler(command.bus, listener, pattern))
            return registration_failed(command, pattern, status);
    }
    return conclude(command, serve(command.bus, command.options.timeout));
}

int subscribe(const invocation& command) {
    if (command.arguments.empty()) {
        if (!command.options.simple)
            std::fputs("You need to specify an object to subscribe to\n", stderr);
        return exit_failed;
    }

    ubus_add_uloop(command.bus);
    ubus_subscriber_object subscriber{[](ubus_incoming_request& notification, blob_attr data) {
        print_event(notification.method, data);
        return UBUS_STATUS_OK;
    }};
    if (const auto status = ubus_register_subscriber(command.bus, subscriber))
        return registration_failed(command, command.arguments[0], status);
    for (const zstring_view path : command.arguments) {
        const auto target = ubus_lookup_id(command.bus, path);
        if (const auto status = target ? ubus_subscribe(subscriber, *target) : target.error())
            return registration_failed(command, path, status);
    }
    return conclude(command, serve(command.bus, command.options.timeout));
}

int wait_for(const invocation& command) {
    std::vector<std::string_view> missing{command.arguments.begin(), command.arguments.end()};
    const auto strike_off = [&missing](std::string_view path) {
        std::erase(missing, path);
        if (missing.empty())
            uloop_end();
    };

    // Listening comes first, or an object could appear unnoticed between the two.
    ubus_add_uloop(command.bus);
    ubus_event_listener listener{[&strike_off](zstring_view, blob_attr data) {
        strike_off(blobmsg_get_string(blobmsg_find(data, "path", BLOBMSG_TYPE_STRING)));
    }};
    ubus_status_code status = ubus_register_event_handler(command.bus, listener, ubus_event_object_add);
    if (status == UBUS_STATUS_OK)
        status = ubus_lookup(command.bus, {}, [&](const ubus_lookup_result& object) { strike_off(object.path); });
    if (status == UBUS_STATUS_OK)
        status = serve(command.bus, command.options.timeout.value_or(default_timeout));

    if (missing.empty())
        return EXIT_SUCCESS;
    return conclude(command, status == UBUS_STATUS_OK ? UBUS_STATUS_TIMEOUT : status);
}

int monitor(const invocation& command) {
    command.bus.on_monitor = [&command](uint32_t, blob_attr copy) {
        if (const auto line = format_monitor_copy(copy, command.options.shown_traffic)) {
            print_line(*line);
            std::fflush(stdout);
        }
    };

    ubus_add_uloop(command.bus);
    ubus_status_code status = __ubus_monitor(command.bus, "add");
    if (status == UBUS_STATUS_OK) {
        status = serve(command.bus, std::nullopt);
        __ubus_monitor(command.bus, "remove");
    }
    return conclude(command, status);
}

} // namespace vx::ubus_cli
