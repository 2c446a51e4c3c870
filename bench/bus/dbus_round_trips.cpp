// The same call over the D-Bus session bus: `dbus-round-trips serve` answers it, `dbus-round-trips` measures it.
#include "bench/bus/rate.h"

#include <systemd/sd-bus.h>

namespace {

constexpr const char* service = "bench.sample";

int echo(sd_bus_message* call, void* /*context*/, sd_bus_error* /*error*/) {
    const char* text = nullptr;
    sd_bus_message_read(call, "s", &text);
    return sd_bus_reply_method_return(call, "s", text);
}

void serve(sd_bus* bus) {
    VX_CHECK(sd_bus_add_object(bus, nullptr, "/", echo, nullptr) >= 0 && sd_bus_request_name(bus, service, 0) >= 0);
    std::fputs("serving\n", stderr);
    for (int work = 0; work >= 0; work = sd_bus_process(bus, nullptr)) {
        if (work == 0)
            sd_bus_wait(bus, UINT64_MAX);
    }
}

} // namespace

int main(int argc, char** /*argv*/) {
    sd_bus* bus = nullptr;
    VX_CHECK(sd_bus_open_user(&bus) >= 0);
    if (argc > 1)
        serve(bus);
    else
        vx::print_rate(
            [&] { return sd_bus_call_method(bus, service, "/", service, "Echo", {}, {}, "s", "hello") >= 0; });
}
