// bus-publish PATH: adds an object, and exits with the daemon's answer.
#include "bus/ubus.h"

int main(int argc, char** argv) {
    vx::ubus_connection bus;
    if (argc != 2 || vx::ubus_connect_ctx(bus) != 0)
        return vx::UBUS_STATUS_CONNECTION_FAILED;
    vx::ubus_registered_object object{argv[1], {}};
    return vx::ubus_add_object(bus, object);
}
