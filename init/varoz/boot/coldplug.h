// Builds /dev anew by the hotplug rules: empties it, has the kernel announce every device again, and waits until the
// events have died down.
#pragma once

#include "core/uloop.h"

namespace vx::init {

class coldplug {
public:
    explicit coldplug(delegate<void()> on_complete) : on_complete_{on_complete} {}

    void start();
    // A hotplug rule has run a command.
    void note_activity();

private:
    void on_trigger_exit(int wait_status);
    void on_quiet();

    delegate<void()> on_complete_;
    uloop_process trigger_{bind<&coldplug::on_trigger_exit>(this)};
    uloop_timeout quiet_timer_{bind<&coldplug::on_quiet>(this)};
};

} // namespace vx::init
