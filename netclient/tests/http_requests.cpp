// Usage: http-requests URL METHOD...
// Makes the requests one after another with one client, and prints a line for each: status, local port and body.
#include "netclient/http/client.h"

#include <array>
#include <cstdio>

using namespace vx;

int main(int argc, char** argv) {
    const uloop_scope loop;
    const auto client = zavuvoz_new(argv[1], {}, {.data_eof = uloop_end, .error = [](zavuvoz_error) { uloop_end(); }});
    std::string body;
    client->callbacks.data_read = [&] {
        std::array<uint8_t, 3> few{};
        body += text_of(byte_view{few}.first(zavuvoz_read(*client, few)));
    };

    for (const char* method : std::span{argv + 2, argv + argc}) {
        if (zavuvoz_connect(*client) != 0 || zavuvoz_http_set_request_type(*client, method) != 0)
            return 1;
        zavuvoz_write(*client, bytes_of("payload"));
        if (zavuvoz_request(*client) != 0 || uloop_run() != 0 || !client->data_eof)
            return 1;
        std::printf("%d %d %s\n", client->response.status, zavuvoz_get_addr(client->local_address).port,
                    std::exchange(body, {}).c_str());
    }
}
