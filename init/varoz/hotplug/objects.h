// The bus objects "hotplug.<type>", one for each directory of /etc/hotplug.d. Their subscribers hear the kernel's
// events of that subsystem, and their method "call" runs the directory's scripts.
#pragma once

#include "bus/ubus.h"
#include "core/uloop.h"
#include "core/unique_fd.h"
#include "init/varoz/hotplug/environment.h"

#include <list>
#include <map>
#include <string>

namespace vx::init {

class hotplug_objects {
public:
    void publish(ubus_connection& bus);
    void notify(blob_attr event);

private:
    // The scripts of one call, run one after another.
    class call_job {
    public:
        call_job(hotplug_objects& owner, hotplug_event_environment environment, std::vector<std::string> scripts);

    private:
        void run_next();
        [[nodiscard]] int run(const std::string& script) const;

        hotplug_objects& owner_;
        hotplug_event_environment environment_;
        std::vector<std::string> scripts_;
        size_t started_ = 0;
        uloop_timeout start_timer_{bind<&call_job::run_next>(this)};
        uloop_process process_{[this](int) { run_next(); }};
    };

    void watch_directory();
    void on_directory_changed(unsigned events);
    void follow_directory();
    void add_type(const std::string& type);
    ubus_status_code call(const std::string& type, blob_attr message);

    ubus_connection* bus_ = nullptr;
    std::map<std::string, ubus_registered_object, std::less<>> objects_; // by type
    std::list<call_job> jobs_;
    unique_fd inotify_;
    uloop_fd watcher_{bind<&hotplug_objects::on_directory_changed>(this)};
};

} // namespace vx::init
