// Carries out /etc/inittab: queues the boot and shutdown scripts, and keeps workers such as logins running.
#pragma once

#include "core/uloop.h"
#include "init/varoz/boot/inittab_format.h"
#include "init/varoz/script_queue.h"

#include <list>
#include <optional>
#include <string>
#include <vector>

namespace vx::init {

class inittab {
public:
    void load();

    // For "sysinit" and "shutdown". Returns whether there was a valid entry, even one that matched no script.
    bool queue_scripts(inittab_action action, script_queue& queue) const;

    // For the other actions. Workers that are running are left alone.
    void start_workers(inittab_action action);
    // For good: none is started again.
    void kill_workers() { workers_.clear(); }

private:
    class worker {
    public:
        explicit worker(inittab_entry line);
        ~worker();

        void start();

        inittab_entry entry;

    private:
        [[nodiscard]] int run() const;
        void on_exit(int wait_status);

        uloop_process process_{bind<&worker::on_exit>(this)};
        uloop_timeout respawn_timer_{bind<&worker::start>(this)};
    };

    void ask_first(worker& login) const;
    void ask_on_console(worker& login);

    std::vector<inittab_entry> script_entries_;
    std::list<worker> workers_;
    std::optional<std::string> console_; // the one that "askconsole" has taken
};

// The first "console=" device of the kernel's command line, without its settings.
[[nodiscard]] std::optional<std::string> first_kernel_console();

} // namespace vx::init
