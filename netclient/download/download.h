// The download of one URL, from the request to the last byte.
#pragma once

#include "netclient/download/body.h"
#include "netclient/download/output.h"
#include "netclient/download/progress.h"
#include "netclient/download/tls_setup.h"

namespace vx::download {

// What all the URLs of one command line share.
struct job {
    const settings& options;
    std::optional<request_body> body;
    tls_setup tls{options};
    output destination{options};
    unsigned redirects_left = 10;
};

class transfer : pinned {
public:
    explicit transfer(job& shared) : job_{shared}, options_{shared.options} {}

    // Runs the event loop until the download has ended.
    [[nodiscard]] exit_status run(std::string_view url);

private:
    [[nodiscard]] bool create_client(std::string_view url);
    void set_headers();
    void send_request();
    void write_body();
    void send_body();
    void end_request();
    void fail_to_send(const char* reason);

    void on_head();
    [[nodiscard]] bool follow_redirect();
    void on_partial_content();
    void begin_output(uint64_t offset);
    void on_data();
    void on_end();
    void on_error(zavuvoz_error code);
    void on_log(zavuvoz_log_kind kind, zstring_view text) const;
    void finish(exit_status status);

    job& job_;
    const settings& options_;
    std::unique_ptr<zavuvoz> client_;
    zavuvoz_url first_target_;
    bool body_unsent_ = false; // a part of it is still to be written
    uint64_t resume_offset_ = 0;
    uint64_t written_ = 0;
    std::optional<progress_display> progress_;
    std::optional<exit_status> status_;
};

} // namespace vx::download
