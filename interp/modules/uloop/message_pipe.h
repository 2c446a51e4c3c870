// One side's ends of the two pipes between a task's worker and its parent.
//
// A message is a 32-bit length in the machine's byte order, counting itself, and then a JSON text. A length of 0 is
// the worker's request for input.
#pragma once

#include "core/result.h"
#include "core/unique_fd.h"
#include "interp/vm.h"

namespace vx::modules::uloop {

struct task_message {
    bool requests_input = false;
    uc_value value{};
};

class message_pipe {
public:
    message_pipe(unique_fd input, unique_fd output) : input_(std::move(input)), output_(std::move(output)) {}

    int input() const { return input_.get(); }
    void close();

    sys_result<> send(uc_vm& vm, const uc_value& value) const;
    sys_result<> request_input() const;

    // EAGAIN while the rest of a message is outstanding, EPIPE at the end, and EINVAL for one that is malformed.
    sys_result<task_message> receive(uc_vm& vm);

private:
    // Reads until `length` bytes of the current message are there.
    sys_result<> fill(size_t length);

    unique_fd input_;
    unique_fd output_;
    std::string received_;
};

} // namespace vx::modules::uloop
