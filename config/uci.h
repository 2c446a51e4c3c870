// The configuration store: loading packages, finding things in them, editing, saving and committing.
//
// An edit is first pending (in memory), then saved (a line in a change file, seen by every loader), then
// committed (merged into the package file) or reverted. Every operation returns its error code and also leaves it
// in the session, for uci_perror. Reading a package takes three lines:
//
//     uci_session session;
//     if (const auto network = uci_load(session, "network"))
//         for (const uci_config_section& section : (*network)->sections()) ...
#pragma once

#include "config/error.h"
#include "config/tree.h"
#include "core/export.h"

#include <memory>

namespace vx {

class uci_tokenizer;

struct uci_flags {
    bool strict = true;             // stop at the first parse error, instead of skipping the line
    bool print_errors = false;      // print each parse error as it happens
    bool export_names = false;      // export the generated names of anonymous sections
    bool keep_saved_changes = true; // fill uci_config_package::saved_changes when loading
};

struct uci_session {
    std::list<uci_config_package> packages;
    uci_flags flags;
    std::string confdir = "/etc/config";
    std::string savedir = "/tmp/.uci";
    std::string conf2dir = "/var/run/uci";            // a file here overrides the one in confdir
    std::vector<std::string> delta_paths = {savedir}; // applied in this order; savedir is always the last
    uci_error_code error = uci_error_code::ok;
    std::optional<uci_parse_error> parse_error;

    // Makes `code` the outcome of the last operation, and returns it.
    uci_error_code conclude(uci_error_code code, std::optional<uci_parse_error> detail = std::nullopt) {
        parse_error = detail;
        return error = code;
    }
};

// Names a package, a section or an option, and carries the value of an edit: package.section.option=value.
// The section may be given by position, as "@type[index]" or "@[index]".
struct uci_path_ref {
    std::string package{};
    std::optional<std::string> section{};
    std::optional<std::string> option{};
    std::optional<std::string> value{};

    // What the last lookup or edit found; null for parts that are absent or not named.
    struct elements {
        uci_config_package* package = nullptr;
        uci_config_section* section = nullptr;
        uci_config_option* option = nullptr;
    } found{};

    bool extended() const { return section && !uci_validate_name(*section); }
    bool complete() const { return found.package && (!section || found.section) && (!option || found.option); }
};

// Whether a lookup accepts sections by position.
enum class uci_syntax : std::uint8_t { plain, extended };

// Set-up. A session can also be a plain member or local; its destructor unloads everything.

inline std::unique_ptr<uci_session> uci_alloc_context() {
    return std::make_unique<uci_session>();
}
inline void uci_free_context(std::unique_ptr<uci_session>& session) {
    session.reset();
}

VX_EXPORT uci_error_code uci_set_confdir(uci_session& session, std::string_view directory);
// An empty name switches overriding off.
VX_EXPORT uci_error_code uci_set_conf2dir(uci_session& session, std::string_view directory);
VX_EXPORT uci_error_code uci_set_savedir(uci_session& session, std::string_view directory);
VX_EXPORT uci_error_code uci_add_delta_path(uci_session& session, std::string_view directory);
// "file" is the only backend.
VX_EXPORT uci_error_code uci_set_backend(uci_session& session, std::string_view name);

// Loading and finding.

// The sorted names of the packages in the configuration directory.
VX_EXPORT uci_result<std::vector<std::string>> uci_list_configs(uci_session& session);
// By name, with the saved changes applied; or, if it begins with "/" or "./", by path and without them.
VX_EXPORT uci_result<uci_config_package*> uci_load(uci_session& session, std::string_view name);
// The loaded package of that name or path; loads it if need be.
VX_EXPORT uci_result<uci_config_package*> uci_lookup_package(uci_session& session, std::string_view name);
VX_EXPORT uci_error_code uci_unload(uci_session& session, uci_config_package& package);

VX_EXPORT uci_error_code uci_parse_ptr(uci_session& session, uci_path_ref& ref, std::string_view text);
// Loads the package if need be and fills `ref.found`. An absent section or option is no error: see complete().
// A section that was found by position gets its stored name in `ref.section`.
VX_EXPORT uci_error_code uci_lookup_ptr(uci_session& session, uci_path_ref& ref,
                                        uci_syntax syntax = uci_syntax::extended);
VX_EXPORT uci_error_code uci_lookup_ptr(uci_session& session, uci_path_ref& ref, std::string_view text,
                                        uci_syntax syntax = uci_syntax::extended);

// Editing. A reference is looked up first, and afterwards describes the edited tree.

// Sets an option, or creates or retypes a section. An empty value deletes.
VX_EXPORT uci_error_code uci_set(uci_session& session, uci_path_ref& ref);
VX_EXPORT uci_error_code uci_add_list(uci_session& session, uci_path_ref& ref);
VX_EXPORT uci_error_code uci_del_list(uci_session& session, uci_path_ref& ref);
// Deletes a section or an option; on a list, a value selects one item by its index.
VX_EXPORT uci_error_code uci_delete(uci_session& session, uci_path_ref& ref);
VX_EXPORT uci_error_code uci_rename(uci_session& session, uci_path_ref& ref);
VX_EXPORT uci_result<uci_config_section*> uci_add_section(uci_session& session, uci_config_package& package,
                                                          std::string_view type);
VX_EXPORT uci_error_code uci_reorder_section(uci_session& session, uci_config_section& section, std::uint64_t position);

// Keeping edits. After commit and revert the package is the same object, with its sections read anew.

// Appends the pending changes to the change file. A package read from a path of its own is committed instead; one
// without a file, as an imported one, has nothing pending.
VX_EXPORT uci_error_code uci_save(uci_session& session, uci_config_package& package);
// Merges the saved changes into the file as it is now; with `overwrite`, writes the tree in memory instead.
VX_EXPORT uci_error_code uci_commit(uci_session& session, uci_config_package& package, bool overwrite = false);
VX_EXPORT uci_error_code uci_revert(uci_session& session, uci_path_ref& ref);

// The text format.

struct uci_import_options {
    std::string_view name{}; // the package that the text goes into, until a "package" line names another
    bool single = false;     // once the package is known, ignore "package" lines
    uci_config_package* merge_into = nullptr; // add to this package and record the changes; implies `single`
};

// Returns the last package of the text: null if it names none.
VX_EXPORT uci_result<uci_config_package*> uci_import(uci_session& session, uci_tokenizer& input,
                                                     const uci_import_options& options = {});
// Appends one package to `out`, or all loaded packages if `package` is null.
VX_EXPORT uci_error_code uci_export(uci_session& session, std::string& out, const uci_config_package* package,
                                    bool header);
// The next word of the input, or nothing at the end of a statement. After an error the rest of the line is gone.
VX_EXPORT uci_result<std::optional<std::string>> uci_parse_argument(uci_session& session, uci_tokenizer& input);

// The last error, as "prefix: text" and, for a parse error, its reason and place.

VX_EXPORT std::string uci_get_errorstr(const uci_session& session, std::string_view prefix = {});
VX_EXPORT void uci_perror(const uci_session& session, std::string_view prefix = {});

} // namespace vx
