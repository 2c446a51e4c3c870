// zovuv: feeds the kernel's entropy pool from CPU jitter, for machines without a hardware source. The kernel asks by
// making /dev/random writable, which recent ones do only until the pool is ready.
#include "core/files.h"
#include "core/options.h"
#include "core/ulog.h"
#include "core/uloop.h"

#include <cstdio>
#include <jitterentropy.h>
#include <linux/random.h>
#include <sys/ioctl.h>

namespace vx::zovuv {
namespace {

constexpr const char* version = "1.0.2";
constexpr int status_failed = 255;
constexpr unsigned oversampling = 1;
constexpr size_t block_size = 64;
constexpr auto pause_after_failure = 60s;

using collector_ptr = c_ptr<rand_data, jent_entropy_collector_free>;

// The kernel's rand_pool_info with its data. Only half of the bits are credited.
struct pool_request {
    int32_t credited_bits = 256;
    int32_t size = block_size;
    std::array<char, block_size> data{};
};

class feeder {
public:
    feeder(collector_ptr collector, unique_fd pool) : collector_{std::move(collector)}, pool_{std::move(pool)} {
        watch();
    }

    void feed() {
        if (inject())
            return;
        ulog(LOG_ERR, "injected %zub of entropy, less then %zub expected\n", size_t{0}, block_size);
        uloop_fd_delete(demand_);
        uloop_timeout_set(resume_, pause_after_failure);
    }

private:
    void watch() { uloop_fd_add(demand_, ULOOP_WRITE); }

    bool inject() {
        pool_request request;
        const scope_exit wipe{[&] { explicit_bzero(&request, sizeof(request)); }};
        if (jent_read_entropy(collector_.get(), request.data.data(), block_size) != ssize_t{block_size}) {
            ulog(LOG_ERR, "cannot read entropy\n");
            return false;
        }
        if (ioctl(pool_.get(), RNDADDENTROPY, &request) != 0) {
            ulog(LOG_ERR, "error injecting entropy: %m\n");
            return false;
        }
        return true;
    }

    collector_ptr collector_;
    unique_fd pool_;
    uloop_fd demand_{[this](unsigned) { feed(); }, pool_.get()};
    uloop_timeout resume_{bind<&feeder::watch>(this)};
};

int serve() {
    if (const int error = jent_entropy_init()) {
        ulog(LOG_ERR, "jent-rng init failed, err: %d\n", error);
        return status_failed;
    }
    collector_ptr collector{jent_entropy_collector_alloc(oversampling, 0)};
    if (!collector) {
        ulog(LOG_ERR, "jent-rng alloc failed\n");
        return status_failed;
    }
    auto pool = open_file("/dev/random", O_WRONLY);
    if (!pool) {
        ulog(LOG_ERR, "/dev/random open failed: %s\n", std::strerror(pool.error()));
        return status_failed;
    }

    // Only now, so that a signal can still end the slow self-test.
    const uloop_scope loop;
    feeder daemon{std::move(collector), std::move(*pool)};
    ulog(LOG_INFO, "v%s started.\n", version);
    daemon.feed();
    uloop_run();
    return 0;
}

int run(int argc, char** argv) {
    int channel = ulog_kernel;
    option_scanner options{argc, argv, "d:S"};
    while (const auto option = options.next()) {
        if (option->key != 'S') {
            std::fprintf(stderr, "Usage: %s [options]\nOptions:\n\t-S\t\tPrint messages to stdout\n\n", argv[0]);
            return 1;
        }
        channel = ulog_stderr;
    }
    ulog_open(channel, LOG_DAEMON, "zovuv");
    return serve();
}

} // namespace
} // namespace vx::zovuv

int main(int argc, char** argv) {
    return vx::zovuv::run(argc, argv);
}
