/*
 * Runs one jail from its creation to its cleanup, with a parent in the event loop and a child that
 * becomes the jailed program. They keep step over two pipes: the child sends 'i' after joining its
 * namespaces, the parent answers 'O' once ID maps, network and the first hooks are done, and '!'
 * lets the program start. The parent's steps are chained through callbacks, so signals and bus
 * requests are handled in between. Whatever goes wrong ends in finish(), which removes the
 * directories and stops the loop once no hook is running.
 */
#include "jail/vozez/jail.h"

#include "core/files.h"
#include "core/spawn.h"
#include "jail/vozez/cgroups.h"
#include "jail/vozez/log.h"
#include "jail/vozez/network.h"
#include "jail/vozez/rootfs.h"

#include <csignal>
#include <grp.h>
#include <linux/sched.h>
#include <linux/securebits.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vx::jail {
namespace {

constexpr size_t max_environment = 64;

// The signals that are not forwarded.
constexpr bool forwarded(int signo) {
    // SIGKILL and SIGSTOP cannot be caught at all, and SIGCHLD tells this process about its own
    // children, so it says nothing to the jail.
    return signo != SIGKILL && signo != SIGSEGV && signo != SIGPIPE && signo != SIGCHLD && signo != SIGSTOP;
}

bool write_byte(const unique_fd& fd, char byte) {
    return retry_on_eintr([&] { return write(fd.get(), &byte, 1); }) == 1;
}

std::optional<char> read_byte(const unique_fd& fd) {
    char byte = 0;
    // End of file counts as no byte, so a peer that died is noticed just like a read error. This
    // works because both sides close the pipe ends they do not use.
    if (retry_on_eintr([&] { return read(fd.get(), &byte, 1); }) != 1)
        return std::nullopt;
    return byte;
}

// A file that cannot be opened is skipped, unless it is required.
bool write_proc(pid_t pid, const char* name, std::string_view text, bool required = false) {
    const std::string path = strprintf("/proc/%d/%s", pid, name);
    auto fd = open_file(path, O_WRONLY);
    // With `required` unset, true means either written or not there to be opened; a failed write
    // is false in both cases.
    return fd ? write_all(fd->get(), text).has_value() : !required;
}

std::vector<char*> pointers(const std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (const std::string& text : texts)
        list.push_back(const_cast<char*>(text.c_str()));
    list.push_back(nullptr);
    return list;
}

} // namespace

std::string_view state_name(jail_state state) {
    constexpr std::string_view names[] = {"creating", "created", "running", "stopped"};
    // The state's number is the index, so the names must stay in the order of the enumerators.
    return names[static_cast<size_t>(state)];
}

jail_process::jail_process(jail_config& config, mount_list& mounts) : config_{config}, mounts_{mounts} {
    for (int signo = 1; signo < static_cast<int>(signals_.size()) && signo <= SIGRTMAX; ++signo) {
        // Those between the classic and the real-time signals are the C library's own.
        if (!forwarded(signo) || (signo >= 32 && signo < SIGRTMIN))
            continue;
        uloop_signal& watcher = signals_[static_cast<size_t>(signo)];
        // The callback refers to an element of this object's own array, so the object must stay at
        // its address while the watchers are registered.
        watcher.cb = [this, &watcher] { on_signal(watcher.signo()); };
        uloop_signal_add(watcher, signo);
    }
}

jail_process::~jail_process() = default;

bool jail_process::prepare() {
    // Only a bundle gets a bus object, and it has to exist before join_bus(), which registers it.
    if (config_.bundle) {
        static constexpr blobmsg_policy_entry kill_policy[] = {{"signal", BLOBMSG_TYPE_INT32}};
        object_ = std::make_unique<ubus_registered_object>(
            "container." + config_.name,
            std::vector<ubus_method_entry>{{"state", bind<&jail_process::state_method>(this)},
                                           {"start", bind<&jail_process::start_method>(this)},
                                           {"kill", bind<&jail_process::kill_method>(this), kill_policy}});
    }
    if (!join_bus())
        return false;
    // A zero timeout puts the start into the event loop, so child exits and signals can be handled
    // from the first step on.
    uloop_timeout_set(start_timer_, 0ms);
    return true;
}

// Before anything of the jail starts: a jail whose bus is not there does not run, and the container's object answers
// from its first hook on.
bool jail_process::join_bus() {
    if (ubus_connect_ctx(bus_) != 0) {
        jail_error("jail: Connection to ubus failed\n");
        return false;
    }
    ubus_add_uloop(bus_);
    // A lost bus does not end the jail; a new bus daemon gets the container's object back.
    bus_.on_lost = [this] { uloop_timeout_set(bus_retry_, 0ms); };
    if (object_) {
        if (const auto status = ubus_add_object(bus_, *object_); status != UBUS_STATUS_OK) {
            jail_error("jail: Failed to add object: %s\n", ubus_strerror(status));
            return false;
        }
    }
    return true;
}

void jail_process::reconnect() {
    if (ubus_reconnect(bus_) == UBUS_STATUS_OK)
        ubus_add_uloop(bus_);
    else
        uloop_timeout_set(bus_retry_, 1000ms);
}

void jail_process::fail(int status) {
    exit_status_ = status;
    failed_ = true;
    // With a live child the end comes through on_exit(), which still runs the poststop hooks;
    // without one, cleanup starts at once. `failed_` keeps on_exit() from replacing this status
    // with the 9 of the SIGKILL sent here.
    if (child_.pending())
        kill(child_.pid, SIGKILL);
    else
        finish();
}

// --- The parent ---

void jail_process::start() {
    // Set on this process before the clone, so the child inherits them. They therefore hold for
    // the parent as well.
    for (const resource_limit& limit : config_.rlimits) {
        if (config_.debug)
            jail_debug("jail: applying limits to resource %u\n", static_cast<unsigned>(limit.resource));
        const rlimit value{limit.soft, limit.hard};
        if (setrlimit(static_cast<__rlimit_resource>(limit.resource), &value) < 0) {
            jail_error("jail: error applying resource limits\n");
            return fail();
        }
    }
    if (!config_.name.empty())
        prctl(PR_SET_NAME, config_.name.c_str(), 0, 0, 0);

    auto to_parent = make_pipe(O_CLOEXEC);
    auto to_child = make_pipe(O_CLOEXEC);
    if (!to_parent || !to_child) {
        jail_error("jail: pipe failed: %m\n");
        return fail();
    }
    to_parent_read_ = std::move(to_parent->read);
    to_parent_write_ = std::move(to_parent->write);
    to_child_read_ = std::move(to_child->read);
    to_child_write_ = std::move(to_child->write);

    if (!spawn_child())
        return fail();
    // The parent gives up the child's ends. If it kept the write end, a child that died early
    // would never show up as end of file on the read end.
    to_parent_write_.reset();
    to_child_read_.reset();
    uloop_process_add(child_, child_.pid);
    // Waited for in the loop: a child that hangs can still be stopped.
    child_ready_.fd = to_parent_read_.get();
    uloop_fd_add(child_ready_, ULOOP_READ);
}

void jail_process::on_child_ready(unsigned) {
    uloop_fd_delete(child_ready_);
    // on_signal() has already killed the child, so a missing byte is no new failure here.
    if (stopping_)
        return; // its end follows
    // An empty optional differs from 'i' too, so end of file takes this path.
    if (read_byte(to_parent_read_) != 'i') {
        jail_error("jail: can't read from child\n");
        return fail();
    }
    after_setup();
}

bool jail_process::spawn_child() {
    // The child is born in its cgroup: moving it there afterwards would cost the kernel a wait for its read-side
    // critical sections to drain.
    unique_fd group;
    // The path is remembered in `cgroup_` only after the cgroup was applied, and finish() removes
    // just what is recorded there.
    if (config_.cgroup_path) {
        auto directory = apply_cgroup(config_);
        if (!directory) {
            jail_error("jail: failed to apply the cgroup\n");
            return false;
        }
        group = std::move(*directory);
        cgroup_ = config_.cgroup_path;
    }
    if (config_.console) {
        console_master_.reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        const char* slave =
            console_master_ && grantpt(console_master_.get()) == 0 && unlockpt(console_master_.get()) == 0
                ? ptsname(console_master_.get())
                : nullptr;
        if (!slave) {
            jail_error("jail: failed to open a console: %m\n");
            return false;
        }
        console_slave_ = slave;
        if (config_.debug)
            jail_debug("jail: got console fd %d and PTS client name %s\n", console_master_.get(), slave);
    }

    if (!config_.any_namespace())
        return clone_child(0, group);

    if (config_.has(ns::mnt)) {
        add_standard_mounts(config_, mounts_);
        // mkdtemp writes the chosen name into its argument, hence the local arrays.
        char root[] = "/tmp/vozez-XXXXXX";
        if (!mkdtemp(root)) {
            jail_error("jail: mkdtemp(%s) failed: %m\n", root);
            return false;
        }
        root_ = root;
        // mkdtemp creates the directory with mode 0700, which would keep users other than its
        // owner from passing through the jail's root.
        chmod(root, 0755);
        if (config_.tmp_overlay_size) {
            char overlay[] = "/tmp/vozez-overlay-XXXXXX";
            if (!mkdtemp(overlay)) {
                jail_error("jail: mkdtemp(%s) failed: %m\n", overlay);
                return false;
            }
            overlay_ = overlay;
        }
    }
    // A joined PID namespace is where the child is born; this process goes back afterwards.
    unique_fd own_pid;
    if (config_.joins(ns::pid)) {
        // setns with CLONE_NEWPID does not move the caller; it decides where later children are
        // born. Without the way back, hooks forked by this process afterwards would be born in the
        // joined namespace as well.
        own_pid = open_file("/proc/self/ns/pid", O_RDONLY).value_or(unique_fd{});
        if (setns(config_.joined[static_cast<size_t>(ns::pid)].get(), CLONE_NEWPID) < 0) {
            jail_error("jail: failed to join the pid namespace: %m\n");
            return false;
        }
    }
    if (config_.has(ns::user)) {
        // The new user namespace belongs to the effective user that creates it, here 65534 instead
        // of root. The secure bit keeps the capabilities across seteuid, which the clone and the
        // return to 0 still need.
        prctl(PR_SET_SECUREBITS, SECBIT_NO_SETUID_FIXUP, 0, 0, 0);
        if (seteuid(65534) < 0)
            return false;
    }

    // The cgroup namespace is left out; the child unshares it itself after the parent's 'O'.
    const bool cloned = clone_child(config_.namespaces & ~static_cast<unsigned>(CLONE_NEWCGROUP), group);

    if (config_.has(ns::user)) {
        if (seteuid(0) < 0)
            jail_error("jail: seteuid(0) failed: %m\n");
        prctl(PR_SET_SECUREBITS, 0, 0, 0, 0);
    }
    if (own_pid)
        setns(own_pid.get(), CLONE_NEWPID);
    // The child has its own copies of these descriptors and still uses them in child_setup(), so
    // closing them here does not affect it.
    for (unique_fd& fd : config_.joined)
        fd.reset();
    return cloned;
}

// Like fork: the child goes on with a copy of this process's memory and runs the jail's first process.
bool jail_process::clone_child(unsigned namespaces, const unique_fd& group) {
    // With no stack and no shared memory the call behaves like fork. CLONE_INTO_CGROUP takes the
    // cgroup as a directory descriptor, so `group` has to stay open until the call returns.
    // SIGCHLD as the exit signal lets the loop reap the child.
    clone_args arguments{};
    arguments.flags = namespaces | (group ? CLONE_INTO_CGROUP : 0);
    arguments.exit_signal = SIGCHLD;
    arguments.cgroup = group ? static_cast<uint64_t>(group.get()) : 0;
    const long pid = syscall(SYS_clone3, &arguments, sizeof arguments);
    if (pid < 0) {
        jail_error("jail: failed to clone/fork: %m\n");
        return false;
    }
    // _exit keeps the child from returning into the parent's code or running its exit handlers.
    if (pid == 0)
        _exit(child_main());
    child_.pid = static_cast<pid_t>(pid);
    return true;
}

bool jail_process::write_maps() {
    // The child calls setgroups() after the parent's 'O', and the kernel refuses that in a
    // namespace where this file says "deny".
    if (!write_proc(child_.pid, "setgroups", "allow", true)) {
        jail_error("jail: can't write setgroups\n");
        return false;
    }
    std::string uid_map;
    std::string gid_map;
    if (!config_.uid_mappings.empty()) {
        for (const auto& [inside, outside, size] : config_.uid_mappings)
            append_printf(uid_map, "%u %u %u\n", inside, outside, size);
        for (const auto& [inside, outside, size] : config_.gid_mappings)
            append_printf(gid_map, "%u %u %u\n", inside, outside, size);
    } else {
        // Without mappings, ID 0 inside stands for one ID outside: uid 1000 gives "0 1000 1". A
        // configured gid wins over the user's own group, and 65534 is used when neither is known.
        const uid_t uid = config_.uid.value_or(65534);
        const gid_t gid = config_.gid ? *config_.gid : config_.user_gid.value_or(65534);
        uid_map = strprintf("%d %d %d\n", 0, static_cast<int>(uid), 1);
        gid_map = strprintf("%d %d %d\n", 0, static_cast<int>(gid), 1);
    }
    bool ok = write_proc(child_.pid, "uid_map", uid_map);
    // Explicit uid mappings without gid mappings leave this text empty, and then no gid map is
    // written. The write comes before `&& ok`, so it is tried even after the uid map failed.
    if (!gid_map.empty())
        ok = write_proc(child_.pid, "gid_map", gid_map) && ok;
    if (!ok)
        jail_error("jail: can't write the ID maps of %d: %m\n", child_.pid);
    return ok;
}

void jail_process::after_setup() {
    // The child is blocked waiting for 'O' during all of this, so it cannot act before its maps
    // exist. A failed score, console or pidfile is only logged; failed ID maps end the jail.
    if (config_.oom_score_adj && !write_proc(child_.pid, "oom_score_adj", strprintf("%d", *config_.oom_score_adj)))
        jail_error("jail: failed to write oom_score_adj: %m\n");
    if (config_.has(ns::user) && !write_maps())
        return fail();
    if (config_.has(ns::net)) {
        network_ = std::make_unique<container_network>(bus_, config_.name, child_.pid);
        network_->start();
    }
    if (console_master_) {
        blob_buf message;
        blobmsg_add_string(message, "name", config_.name);
        // The console's master side is handed to the "container" object, with up to 3 s for the
        // answer. A missing object and a failed call are treated alike.
        if (ubus_lookup_id(bus_, "container")
                .transform([&](uint32_t id) {
                    return ubus_invoke_fd(bus_, id, "console_set", message.head(), {}, 3000ms, console_master_.get());
                })
                .value_or(UBUS_STATUS_NOT_FOUND) != UBUS_STATUS_OK)
            jail_error("jail: ubus request failed\n");
    }
    if (config_.pidfile) {
        if (!write_file(*config_.pidfile, strprintf("%d\n", child_.pid)))
            jail_error("jail: failed to write pidfile: %m\n");
    }
    // Setup goes on in on_created() once these hooks are done, so they see a child that has not
    // begun to build its root.
    run_hooks(hook_stage::create_runtime, bind<&jail_process::on_created>(this));
}

void jail_process::on_created() {
    if (!write_byte(to_child_write_, 'O')) {
        jail_error("jail: can't write to child\n");
        return fail();
    }
    state_ = jail_state::created;
    // Otherwise the jail waits in this state for the bus method "start". When it runs at once, '!'
    // may already be in the pipe while the child still builds its root; the child reads it when it
    // gets there.
    if (!config_.bundle || config_.immediately)
        run();
}

void jail_process::run() {
    state_ = jail_state::running;
    if (!write_byte(to_child_write_, '!')) {
        jail_error("jail: can't write to child\n");
        return fail();
    }
    run_hooks(hook_stage::poststart, bind<&jail_process::on_poststart_done>(this));
}

void jail_process::on_poststart_done() {
    // The jail may have ended while the poststart hooks ran. finish() then held back because of
    // them, so it is called again here.
    if (state_ == jail_state::stopped)
        finish();
}

void jail_process::on_exit(int wait_status) {
    if (WIFEXITED(wait_status)) {
        child_status_ = WEXITSTATUS(wait_status);
        (child_status_ == 0 ? jail_info : jail_error)("jail: jail (%d) exited with exit: %d\n", child_.pid,
                                                      child_status_);
    } else {
        // The bare signal number becomes the status, without the shell's 128 added: death by
        // SIGKILL gives 9.
        child_status_ = WTERMSIG(wait_status);
        jail_error("jail: jail (%d) exited with signal: %d\n", child_.pid, child_status_);
    }
    if (!failed_)
        exit_status_ = child_status_;
    // The pid is free for reuse from here on, so the pending SIGKILL is dropped. The pipe watch
    // goes too, for a child that died before sending its byte.
    uloop_timeout_cancel(term_timer_);
    uloop_fd_delete(child_ready_);
    state_ = jail_state::stopped;
    // The network is taken down before the poststop hooks start.
    if (network_)
        network_->stop();
    network_.reset();
    run_hooks(hook_stage::poststop, bind<&jail_process::finish>(this));
}

void jail_process::run_hooks(hook_stage stage, hook_runner::continuation done) {
    // Every stage has its own runner, so poststop hooks can start while poststart hooks are still
    // going.
    const auto index = static_cast<size_t>(stage);
    hooks_[index].run(config_.hooks[index], done);
}

// Once the poststop hooks are done, and every hook of another list that is still running has ended too.
void jail_process::finish() {
    // Nothing is lost by returning: the continuation of the list that is still running leads back
    // here. rmdir removes empty directories only, so a directory still in use or with contents
    // stays.
    if (std::ranges::any_of(hooks_, &hook_runner::running))
        return;
    if (!root_.empty())
        rmdir(root_.c_str());
    if (overlay_)
        rmdir(overlay_->c_str());
    if (cgroup_)
        rmdir(cgroup_->c_str());
    if (config_.has(ns::net))
        rmdir(resolver_directory(config_.name).c_str());
    uloop_end();
}

void jail_process::on_signal(int signo) {
    for (hook_runner& hooks : hooks_) {
        if (!hooks.running())
            continue;
        if (config_.debug)
            jail_debug("jail: forwarding signal %d to the hook process\n", signo);
        kill(hooks.pid(), signo);
        // The grace period is the same as for the jailed process, but a hook's own earlier time
        // limit still holds.
        if (signo == SIGTERM)
            hooks.kill_after(config_.term_timeout);
    }
    // A running jail gets the signal itself and, for SIGTERM, a deadline. Before '!' the child is
    // still setup code waiting on a pipe, so SIGTERM and SIGINT kill it outright and other signals
    // are dropped. With no child, not yet or no longer, those two end the jail through fail(),
    // whose cleanup still waits for running hooks.
    if (child_.pending() && state_ == jail_state::running) {
        if (config_.debug)
            jail_debug("jail: forwarding signal %d to the jailed process\n", signo);
        kill(child_.pid, signo);
        if (signo == SIGTERM)
            uloop_timeout_set(term_timer_, config_.term_timeout);
    } else if (child_.pending() && (signo == SIGTERM || signo == SIGINT)) {
        stopping_ = true; // not started yet
        kill(child_.pid, SIGKILL);
    } else if (!child_.pending() && (signo == SIGTERM || signo == SIGINT)) {
        fail();
    }
}

void jail_process::on_term_timeout() {
    // Without a pending child the stored pid may belong to another process.
    if (!child_.pending())
        return;
    jail_error("jail: jail process failed to stop, sending SIGKILL\n");
    kill(child_.pid, SIGKILL);
}

void jail_process::on_interrupted() {
    jail_error("jail: uloop interrupted, killing jail process\n");
    // The jail gets one second to end by itself; after that on_term_timeout() sends SIGKILL.
    kill(child_.pid, SIGTERM);
    uloop_timeout_set(term_timer_, 1000ms);
}

// --- The bus object ---

ubus_status_code jail_process::state_method(ubus_incoming_request& request, blob_attr) {
    blob_buf reply;
    blobmsg_add_string(reply, "ociVersion", "1.0.2");
    blobmsg_add_string(reply, "id", config_.name);
    blobmsg_add_string(reply, "status", state_name(state_));
    // The pid is reported while it can be acted on: not during creation, and not after the jail
    // has stopped.
    if (state_ == jail_state::created || state_ == jail_state::running)
        blobmsg_add_u32(reply, "pid", static_cast<uint32_t>(child_.pid));
    blobmsg_add_string(reply, "bundle", config_.bundle.value_or(""));
    if (config_.annotations)
        blobmsg_add_blob(reply, "annotations", config_.annotations);
    return ubus_send_reply(request, reply.head());
}

ubus_status_code jail_process::start_method(ubus_incoming_request&, blob_attr) {
    // This also refuses a second start, since run() leaves the created state at once. The answer
    // does not wait for the poststart hooks.
    if (state_ != jail_state::created)
        return UBUS_STATUS_INVALID_ARGUMENT;
    run();
    return UBUS_STATUS_OK;
}

ubus_status_code jail_process::kill_method(ubus_incoming_request&, blob_attr message) {
    if (state_ == jail_state::creating)
        return UBUS_STATUS_NOT_FOUND;
    const blob_attr signal = blobmsg_find(message, "signal", BLOBMSG_TYPE_INT32);
    // SIGTERM is the default. The signal goes straight to the child and not through on_signal(),
    // so no SIGKILL deadline is set here.
    const int signo = signal ? blobmsg_get_i32(signal) : SIGTERM;
    if (!child_.pending())
        return UBUS_STATUS_NOT_FOUND;
    if (kill(child_.pid, signo) == 0)
        return UBUS_STATUS_OK;
    switch (errno) {
    case ESRCH:
        return UBUS_STATUS_NOT_FOUND;
    case EINVAL:
        return UBUS_STATUS_INVALID_ARGUMENT;
    case EPERM:
        return UBUS_STATUS_PERMISSION_DENIED;
    default:
        return UBUS_STATUS_UNKNOWN_ERROR;
    }
}

// --- The child ---

int jail_process::child_main() {
    // The secure bits set in spawn_child() were inherited; the parent clears its own copy
    // separately.
    if (config_.has(ns::user))
        prctl(PR_SET_SECUREBITS, 0, 0, 0, 0);
    // The loop copied from the parent knows the parent's watchers. The child needs a fresh one for
    // the hooks it runs itself.
    uloop_done();
    uloop_init();
    // If the child kept its copy of the write end, it would never see end of file when the parent
    // goes away, and would wait forever for 'O' or '!'.
    to_parent_read_.reset();
    to_child_write_.reset();
    return child_setup() ? 0 : 1; // exec_program does not return
}

bool jail_process::child_setup() {
    // The user namespace comes first, because joining it gives the capabilities needed for
    // namespaces it owns. The PID namespace was dealt with before the clone, and the cgroup
    // namespace follows after the parent's answer.
    for (const ns which : {ns::user, ns::net, ns::mnt, ns::ipc, ns::uts}) {
        const unique_fd& fd = config_.joined[static_cast<size_t>(which)];
        if (fd && setns(fd.get(), namespace_kinds[static_cast<size_t>(which)].clone_flag) < 0) {
            jail_error("jail: failed to join the %s namespace: %m\n",
                       namespace_kinds[static_cast<size_t>(which)].proc_name);
            return false;
        }
    }
    if (!write_byte(to_parent_write_, 'i')) {
        jail_error("jail: can't write to parent\n");
        return false;
    }
    // Blocks until the parent has written the ID maps; without them, ID 0 below would have no
    // meaning in a new user namespace.
    const auto answer = read_byte(to_child_read_);
    if (!answer) {
        jail_error("jail: can't read from parent\n");
        return false;
    }
    if (*answer != 'O') {
        jail_error("jail: parent had an error, child exiting\n");
        return false;
    }
    if (config_.has(ns::cgroup) && unshare(CLONE_NEWCGROUP) < 0) {
        jail_error("jail: unshare(CLONE_NEWCGROUP) failed: %m\n");
        return false;
    }
    if (config_.joins(ns::cgroup) &&
        setns(config_.joined[static_cast<size_t>(ns::cgroup)].get(), CLONE_NEWCGROUP) < 0) {
        jail_error("jail: failed to join the cgroup namespace: %m\n");
        return false;
    }
    if (config_.has(ns::user) || config_.joins(ns::user)) {
        // Takes on ID 0 inside the namespace, the group before the user, and drops the
        // supplementary groups carried over from outside.
        if (setregid(0, 0) < 0) {
            jail_error("jail: setgid\n");
            return false;
        }
        if (setreuid(0, 0) < 0) {
            jail_error("jail: setuid\n");
            return false;
        }
        if (setgroups(0, nullptr) < 0) {
            jail_error("jail: setgroups\n");
            return false;
        }
    }
    // Only a UTS namespace keeps the name from the host; a bundle that asks for one without it was refused.
    if ((config_.has(ns::uts) || config_.joins(ns::uts)) && config_.hostname && !config_.hostname->empty() &&
        sethostname(config_.hostname->c_str(), config_.hostname->size()) < 0) {
        jail_error("jail: sethostname(%s) failed: %m\n", config_.hostname->c_str());
        return false;
    }
    if (config_.has(ns::mnt)) {
        const root_layout layout{root_, overlay_, console_slave_};
        // The create_container hooks run from inside build_root(), at the point it chooses. The
        // callback returns true whatever the hooks did, so a failing hook does not stop the build.
        const bool built = build_root(config_, mounts_, layout, [this] {
            run_hooks_and_wait(config_.hooks[static_cast<size_t>(hook_stage::create_container)]);
            return true;
        });
        if (!built)
            return false;
    }
    if (console_slave_) {
        // In a mount namespace of its own the terminal is reached as /dev/console; otherwise by
        // its host name.
        const char* path = config_.has(ns::mnt) ? "/dev/console" : console_slave_->c_str();
        const int fd = open(path, O_RDWR | O_NOCTTY);
        if (fd < 0 || dup2(fd, 0) < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) {
            jail_error("jail: failed to open the console %s: %m\n", path);
            return false;
        }
        // If open() returned 0, 1 or 2, the descriptor is itself one of the standard ones and has
        // to stay open.
        if (fd > 2)
            close(fd);
        jail_info("jail: using guest console %s\n", console_slave_->c_str());
    }
    // The root is ready and the child waits here for run(), possibly for a long time. A parent
    // that is gone gives end of file, and the child exits with 1 instead of starting the program.
    const auto start = read_byte(to_child_read_);
    if (start != '!')
        return false;
    run_hooks_and_wait(config_.hooks[static_cast<size_t>(hook_stage::start_container)]);
    exec_program();
}

// A bundle's program may be a bare name, found along the bundle's own PATH.
std::string jail_process::program_path() const {
    const std::string& program = config_.command.front();
    if (!config_.bundle || program.contains('/'))
        return program;
    std::string_view search = "/usr/sbin:/usr/bin:/sbin:/bin";
    // The loop does not stop at a match, so the last PATH record wins over earlier ones and over
    // the default.
    for (const std::string& record : config_.environment)
        if (std::string_view entry = record; consume_prefix(entry, "PATH="))
            search = entry;
    // For "sh" with PATH=/opt/bin:/bin, /opt/bin/sh is tried before /bin/sh. access() checks with
    // the real user ID, which switch_identity() has set along with the effective one. Empty parts
    // of the path are skipped; if nothing matches, the bare name is returned and execve takes it
    // relative to the working directory.
    for (const std::string_view directory : split(search, ':')) {
        std::string path = concat(directory, "/", program);
        if (!directory.empty() && access(path.c_str(), X_OK) == 0)
            return path;
    }
    return program;
}

void jail_process::switch_identity() {
    std::optional<uid_t> uid = config_.uid;
    std::optional<gid_t> gid = config_.gid;
    std::optional<gid_t> primary;
    if (config_.user) {
        // getpwnam may leave errno alone when there is simply no such user, so a stale value would
        // end up in the message.
        errno = 0;
        const passwd* user = getpwnam(config_.user->c_str());
        if (!user) {
            jail_error("jail: failed to get uid/gid for user %s: %d (%s)\n", config_.user->c_str(), errno,
                       strerror(errno));
            _exit(1);
        }
        // An explicit uid wins over the one in the user database. For the group the order is
        // explicit gid, then the named group, then the user's primary group.
        uid = uid.value_or(user->pw_uid);
        primary = user->pw_gid;
    }
    if (config_.group && !config_.gid) {
        const group* found = getgrnam(config_.group->c_str());
        if (!found) {
            jail_error("jail: failed to get gid for group %s: %m\n", config_.group->c_str());
            _exit(1);
        }
        gid = found->gr_gid;
    }
    if (!gid)
        gid = primary;
    if (config_.user) {
        // The fallback 0 is not reached, since a known user has supplied at least the primary
        // group.
        if (initgroups(config_.user->c_str(), gid.value_or(0)) < 0) {
            jail_error("jail: failed to initgroups() for user %s: %m\n", config_.user->c_str());
            _exit(1);
        }
    } else if (config_.additional_gids.empty() && (uid || gid) && setgroups(0, nullptr) < 0) {
        jail_error("jail: setgroups failed: %m\n");
        _exit(1);
    }
    // The groups go first: a user other than root can no longer set them.
    if (!config_.additional_gids.empty() &&
        setgroups(config_.additional_gids.size(), config_.additional_gids.data()) < 0) {
        jail_error("jail: setgroups failed: %m\n");
        _exit(1);
    }
    if (gid && setregid(*gid, *gid) < 0) {
        jail_error("jail: failed to set group id %d: %m\n", static_cast<int>(*gid));
        _exit(1);
    }
    // Setting both the real and the effective ID changes the saved one too, which leaves no way
    // back to the old user.
    if (uid && setreuid(*uid, *uid) < 0) {
        jail_error("jail: failed to set user id %d: %m\n", static_cast<int>(*uid));
        _exit(1);
    }
}

void jail_process::exec_program() {
    const bool capabilities = config_.capabilities.configured();
    if (capabilities) {
        // Capabilities are applied in two passes. This first one also keeps those needed to change
        // identity, and the secure bit stops the kernel from clearing them when the user changes.
        // The second pass leaves just the configured set.
        prctl(PR_SET_SECUREBITS, SECBIT_NO_SETUID_FIXUP, 0, 0, 0);
        if (!apply_capabilities(config_.capabilities, switch_capabilities, config_.debug > 0))
            _exit(1);
    }

    // With the single-line default map the mapped identity is the switch: inside, the program stays 0.
    const bool default_map = config_.has(ns::user) && config_.uid_mappings.empty();
    if (!default_map)
        switch_identity();
    if (config_.umask)
        umask(*config_.umask);

    if (capabilities) {
        const bool in_user_namespace = config_.has(ns::user) || config_.joins(ns::user);
        // The lock bits are passed without the bits they lock, so outside a user namespace the
        // three settings are off and stay off; this also clears the one set above. It has to come
        // before the second pass, which may take away the right to change them.
        prctl(PR_SET_SECUREBITS,
              in_user_namespace ? 0 : SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP_LOCKED | SECBIT_KEEP_CAPS_LOCKED, 0,
              0, 0);
        if (!apply_capabilities(config_.capabilities, 0, config_.debug > 0))
            _exit(1);
    }
    // Must precede the filter further down: a process without CAP_SYS_ADMIN may install one only
    // after this is set.
    if (config_.no_new_privs && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) < 0) {
        jail_error("jail: prctl(PR_SET_NO_NEW_PRIVS) failed: %m\n");
        _exit(1);
    }

    std::vector<std::string> environment;
    if (config_.seccomp_file) {
        // The library named here is what gets SECCOMP_FILE through the environment, so the program
        // is not started without it.
        if (!config_.preload) {
            jail_error("jail: failed to add preload-lib to env\n");
            _exit(1);
        }
        environment.push_back("SECCOMP_FILE=" + *config_.seccomp_file);
        environment.push_back(strprintf("SECCOMP_DEBUG=%2d", config_.debug));
        environment.push_back("LD_PRELOAD=" + *config_.preload);
    }
    environment.emplace_back("container=vozez");
    if (config_.debug >= 2)
        environment.emplace_back("LD_DEBUG=all");
    for (const std::string& record : config_.environment) {
        // The limit covers the records added above too. With just the "container" record, 63
        // configured ones fit; with the three for seccomp as well, 60.
        if (environment.size() >= max_environment) {
            jail_error("jail: environment limited to %d extra records, truncating\n",
                       static_cast<int>(max_environment));
            break;
        }
        environment.push_back(record);
    }

    // Done after the identity switch, so the directory must be reachable for the program's own
    // user.
    if (config_.cwd && chdir(config_.cwd->c_str()) < 0) {
        jail_error("jail: chdir(%s) failed: %m\n", config_.cwd->c_str());
        _exit(1);
    }
    // The jail ends with vozez, even when vozez is killed. Set after the identity, whose change clears it, and before
    // the bundle's filter, which may refuse it.
    prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (config_.seccomp_filter) {
        const int error = apply_seccomp_program(*config_.seccomp_filter);
        if (error != 0)
            _exit(1);
    }
    jail_info("jail: exec-ing %s\n", config_.command.front().c_str());
    const auto argv = pointers(config_.command);
    const auto envp = pointers(environment);
    // Signals set to be ignored, and the signal mask, survive exec and would otherwise carry over
    // into the program.
    restore_default_signals();
    // execvpe searches the PATH of this process, not the one in `envp`, whereas program_path()
    // looks at the configured environment.
    if (config_.path_search)
        execvpe(argv[0], argv.data(), envp.data());
    else
        execve(program_path().c_str(), argv.data(), envp.data());
    // Reached only when exec failed, since a successful one does not return.
    jail_error("jail: failed to execve %s: %m\n", argv[0]);
    _exit(1);
}

} // namespace vx::jail
