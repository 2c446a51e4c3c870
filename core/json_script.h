// The rule language of hotplug rules and service triggers: JSON arrays, run as records against a table of variables.
//
//     [ "if", [ "eq", "ACTION", "add" ], [ "makedev", "/dev/%DEVNAME%", "0644" ] ]
//
// The engine knows flow control and conditions; the commands are the embedding program's. Scripts may come from
// outside, and none can make the engine recurse without bound. docs/rule-scripts.md describes the language.
#pragma once

#include "core/blobmsg.h"
#include "core/delegate.h"
#include "core/export.h"
#include "core/kvlist.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx {

struct json_script_file {
    std::vector<owned_blob> parts; // arrays, run in order
};

// A script of one part, copied from an array.
[[nodiscard]] inline json_script_file json_script_file_from_blobmsg(blob_attr block) {
    return {.parts = {owned_blob{block}}};
}

// The program sets the callbacks that it needs. `variables` is always a table, or the root of a message.
struct json_script_engine {
    // Required. `arguments` is an array, with its strings expanded.
    delegate<void(zstring_view name, blob_attr arguments, blob_attr variables)> handle_command;
    // For a condition that is not built in, given its whole array: 1, 0, or negative for an error.
    delegate<int(zstring_view name, blob_attr condition, blob_attr variables)> handle_condition;
    // For a variable that the table does not hold.
    delegate<std::optional<std::string>(std::string_view name, blob_attr variables)> handle_variable;
    // For a script that is not in the cache.
    delegate<std::optional<json_script_file>(zstring_view name)> handle_file;
    delegate<void(zstring_view message, blob_attr offender)> handle_error;

    // Set by a command to end the current run.
    bool abort = false;

    kvlist<json_script_file> cache;
    blob_buf scratch;
};

// Runs a script from the cache, loading it on first use. Does nothing when it cannot be had.
VX_EXPORT void json_script_run(json_script_engine& engine, zstring_view name, blob_attr variables);
VX_EXPORT void json_script_run_file(json_script_engine& engine, const json_script_file& script, blob_attr variables);

// The first string member of that name, or else what handle_variable says.
[[nodiscard]] VX_EXPORT std::optional<std::string> json_script_find_var(const json_script_engine& engine,
                                                                        blob_attr variables, std::string_view name);

// Adds the pattern to `out` as a string, with each %NAME% expanded. Returns 0, or -1 when it does not fit or when a
// reference is unterminated (the text before it is still added).
VX_EXPORT int json_script_eval_string(const json_script_engine& engine, blob_attr variables, blob_buf& out,
                                      std::string_view name, std::string_view pattern);

// Forgets the loaded scripts, so that they are read again. Not for use during a run.
inline void json_script_free(json_script_engine& engine) {
    engine.cache.clear();
    blob_buf_free(engine.scratch);
}

// A new engine is ready as it is; this starts a used one afresh, with its callbacks.
inline void json_script_init(json_script_engine& engine) {
    json_script_free(engine);
    engine.abort = false;
}

} // namespace vx
