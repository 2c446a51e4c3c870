// Signals for scripts. The native handler only takes note; script handlers run between two instructions.
#include <csignal>

#include "core/files.h"
#include "interp/vm/machine.h"

namespace vx {
namespace {

// Carries a signal from the native handler to a script handler in two stages. Raising sets a bit
// in `pending`, then the attention flag, and writes a byte to a pipe, so that both the run loop
// and a poller of the pipe notice. Later uc_vm_signal_dispatch empties the pipe, takes the bits
// from the lowest signal up and calls the handlers.
static_assert(std::atomic<uint64_t>::is_always_lock_free, "used in a signal handler");

// The one VM of the process that handles signals.
std::atomic<uc_vm*> receiver;

void note_signal(int signal) {
    if (uc_vm* vm = receiver)
        uc_vm_signal_raise(*vm, signal);
}

// Signal 1 has bit 0 and signal 15 has bit 14, so zero must be kept out.
uint64_t bit_of(int signal) {
    return uint64_t{1} << (signal - 1);
}

// errno is restored because the native handler may interrupt code that is about to read it.
void wake(uc_machine& machine, int signal) {
    machine.attention |= uc_machine::signal_pending;
    // When the pipe is full, its reader has been woken already.
    const int saved_errno = errno;
    const auto byte = static_cast<uint8_t>(signal);
    std::ignore = write(machine.signals.write_end.get(), &byte, 1);
    errno = saved_errno;
}

} // namespace

// The position is the signal number, so TERM is 15. Null entries cannot be found by name.
const std::array<const char*, uc_max_signal + 1> uc_system_signal_names{
    nullptr, "HUP",  "INT",  "QUIT", "ILL",    "TRAP",   "ABRT",  "BUS",  "FPE",  "KILL", "USR1",
    "SEGV",  "USR2", "PIPE", "ALRM", "TERM",   "STKFLT", "CHLD",  "CONT", "STOP", "TSTP", "TTIN",
    "TTOU",  "URG",  "XCPU", "XFSZ", "VTALRM", "PROF",   nullptr, "POLL", "PWR",
};

std::optional<int> uc_signal_lookup(std::string_view name) {
    if (equal_ignoring_case(name.substr(0, 3), "SIG"))
        name.remove_prefix(3);
    for (size_t signal = 0; signal < uc_system_signal_names.size(); signal++) {
        if (uc_system_signal_names[signal] && equal_ignoring_case(name, uc_system_signal_names[signal]))
            return static_cast<int>(signal);
    }
    return {};
}

// The first VM to start wins, and uc_signal_install fails for the others. The receiver is set
// last, so that the native handler finds the pipe in place.
void uc_signals_start(uc_vm& vm) {
    if (receiver)
        return;
    if (auto ends = make_pipe(O_NONBLOCK)) {
        vm.machine->signals.read_end = std::move(ends->read);
        vm.machine->signals.write_end = std::move(ends->write);
        receiver = &vm;
    }
}

void uc_signals_stop(uc_vm& vm) {
    if (receiver != &vm)
        return;
    for (int signal = 1; signal <= uc_max_signal; signal++) {
        if (!std::exchange(vm.machine->signals.handlers[static_cast<size_t>(signal)], {}).is_null())
            std::signal(signal, SIG_DFL);
    }
    receiver = nullptr;
}

bool uc_signal_install(uc_vm& vm, int signal, uc_value handler) {
    struct sigaction action{};
    action.sa_handler = note_signal;
    action.sa_flags = SA_RESTART;
    // The receiver is tested first, so that another VM leaves the process's signal actions alone.
    if (receiver != &vm || sigaction(signal, &action, nullptr) < 0)
        return false;
    vm.machine->signals.handlers[static_cast<size_t>(signal)] = std::move(handler);
    return true;
}

void uc_vm_signal_raise(uc_vm& vm, int signal) {
    if (signal < 1 || signal > uc_max_signal)
        return;
    vm.machine->signals.pending |= bit_of(signal);
    wake(*vm.machine, signal);
}

uc_exception_type uc_vm_signal_dispatch(uc_vm& vm) {
    uc_machine& machine = *vm.machine;
    uc_signal_state& signals = machine.signals;
    // Cleared before the bits are read: a signal that arrives from here on sets the flag again and
    // is not missed.
    machine.attention &= ~uc_machine::signal_pending;
    for (uint8_t bytes[64]; read(signals.read_end.get(), bytes, sizeof bytes) > 0;) {
    }

    for (int signal = 1; signal <= uc_max_signal; signal++) {
        // Clears the bit and learns whether it was set in one atomic step. A signal raised several
        // times before this gets one call.
        if (!(signals.pending.fetch_and(~bit_of(signal)) & bit_of(signal)))
            continue;
        const uc_value& handler = signals.handlers[static_cast<size_t>(signal)];
        if (!handler.is_callable() || uc_call(vm, handler, {ucv_int64_new(signal)}))
            continue;

        // The other signals have their turn once the exception has been dealt with.
        if (const uint64_t others = signals.pending)
            wake(machine, std::countr_zero(others) + 1);
        return vm.exception.type;
    }
    return uc_exception_type::none;
}

int uc_vm_signal_notifyfd(uc_vm& vm) {
    return vm.machine->signals.read_end.get();
}

} // namespace vx
