/*
 * Keeps one saturating counter per known system call and turns the counters into the JSON text of
 * a seccomp policy. System call numbers are mapped to counter indexes on the way in and back to
 * numbers and names on the way out, so whatever has no counter is dropped silently. Calls are
 * either counted as they happen or marked as used by name; the policy then lists those with a
 * nonzero counter under one allow rule, and its default action kills the process.
 */
#include "jail/trace/report.h"

#include "core/blobmsg_json.h"
#include "core/ulog.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace vx::jail {

// Stops at UINT32_MAX: wrapping round to 0 would make the most frequent call vanish from the
// policy.
void syscall_counts::count(uint32_t number) {
    if (const auto counter = syscall_counter(number); counter && counts_[*counter] < UINT32_MAX)
        ++counts_[*counter];
}

// Raises only a zero counter, and only to 1, so real counts and their order stay as they are. An
// unknown name is ignored.
void syscall_counts::mark_used(std::string_view name) {
    if (const auto number = syscall_number(name))
        if (const auto counter = syscall_counter(*number); counter && counts_[*counter] == 0)
            counts_[*counter] = 1;
}

uint32_t syscall_counts::of(uint32_t number) const {
    const auto counter = syscall_counter(number);
    return counter ? counts_[*counter] : 0;
}

bool syscall_counts::empty() const {
    return std::ranges::all_of(counts_, [](uint32_t count) { return count == 0; });
}

std::string syscall_counts::policy(bool debug) const {
    // Sorts counter indexes, not the counters, so each count keeps its link to its call. Being
    // stable, the sort leaves ties in table order: counts 0, 3, 1, 3 give the order 1, 3, 2, 0.
    std::vector<uint32_t> order(counts_.size());
    for (uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::ranges::stable_sort(order, [this](uint32_t a, uint32_t b) { return counts_[a] > counts_[b]; });

    blob_buf out;
    blobmsg_add_string(out, "defaultAction", "SCMP_ACT_KILL_PROCESS");
    {
        const auto rules = blobmsg_array(out, "syscalls");
        const auto rule = blobmsg_table(out);
        {
            const auto names = blobmsg_array(out, "names");
            for (const uint32_t counter : order) {
                // The order is descending, so the first zero means that only unused calls follow.
                if (counts_[counter] == 0)
                    break;
                const uint32_t number = counter_syscall(counter);
                const auto name = syscall_name(number);
                if (!name) {
                    ulog(LOG_INFO, "no name found for syscall(%u)\n", number);
                    continue;
                }
                if (debug)
                    ulog(LOG_DEBUG, "syscall %u (%.*s) was called %u times\n", number, static_cast<int>(name->size()),
                         name->data(), counts_[counter]);
                blobmsg_add_string(out, {}, *name);
            }
        }
        // Added after the block that holds the names has ended, so that it lands in the rule's
        // table beside them and not in the list.
        blobmsg_add_string(out, "action", "SCMP_ACT_ALLOW");
    }
    return blobmsg_format_json(out.head(), true, 0).value_or("{}") + "\n";
}

} // namespace vx::jail
