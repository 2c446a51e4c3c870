// Runs init scripts, so many at a time, with their output in the log. Scripts that stop something have a time limit.
#pragma once

#include "core/runqueue.h"
#include "init/varoz/line_reader.h"

#include <list>
#include <optional>
#include <string>

namespace vx::init {

class script_queue {
public:
    explicit script_queue(unsigned max_running, delegate<void()> on_idle = {}) : queue_{max_running, on_idle} {}

    void add(std::string path, std::string parameter);
    // Unless the same call is waiting or running already.
    void add_once(std::string path, std::string parameter);

    [[nodiscard]] bool idle() const { return !queue_.has_tasks(); }

private:
    // Lives until the script has ended and its pipe is closed, which a job that it left in the background may delay.
    class call {
    public:
        call(script_queue& owner, std::string path, std::string parameter);

        [[nodiscard]] bool is_pending(std::string_view path, std::string_view parameter) const {
            return task_.queued() && path == path_ && parameter == parameter_;
        }

    private:
        void start();
        void log_line(std::string_view line) const;
        void on_complete();
        void on_output_end();
        void leave_if_done();

        script_queue& owner_;
        std::string path_;
        std::string parameter_;
        uloop_clock::time_point started_;
        runqueue_process task_;
        std::optional<line_reader> output_;
    };

    runqueue queue_;
    std::list<call> calls_;
};

} // namespace vx::init
