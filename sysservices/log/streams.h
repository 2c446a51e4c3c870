// The readers that get entries through a pipe, as one blob record each. None of them can hold up the daemon or make it
// grow without limit: one that falls too far behind misses entries until it has caught up.
#pragma once

#include "core/ustream.h"

#include <list>

namespace vx::dora {

class stream_clients {
public:
    // Sends the backlog. After it, a reader either follows the log or sees the end of the pipe.
    void add(unique_fd pipe, byte_view backlog, bool follow);
    void publish(byte_view record);
    [[nodiscard]] bool empty() const { return clients_.empty(); }

private:
    struct client {
        unique_fd pipe;
        ustream_fd stream;
        size_t queue_limit = 0;
        bool follows = false;

        [[nodiscard]] bool finished() const {
            return stream.eof || stream.write_error || (!follows && stream.output.empty());
        }
    };

    void remove_finished();

    std::list<client> clients_;
    uloop_timeout sweep_{bind<&stream_clients::remove_finished>(this)};
};

} // namespace vx::dora
