// The commands of `uci`. Each edit is saved at once, and becomes permanent with "commit".
#pragma once

#include "config/cli/output.h"
#include "config/syntax.h"
#include "config/uci.h"

#include <span>

namespace vx::uci {

enum class status { success = 0, failure = 1, bad_usage = 255 };

struct settings {
    std::string_view program;
    output_style style;
    bool input_is_file = false;
    bool quiet = false;
    bool merge = false;
    bool skip_commit = false;
};

class tool {
public:
    tool(uci_session& session, const settings& settings) : session_(session), settings_(settings) {}

    status run(std::span<const std::string> words);

private:
    using arguments = std::span<const std::string>;
    struct command;
    static const command commands[];

    status help(arguments);
    status batch(arguments);
    status import(arguments args);
    status export_packages(arguments args);
    status changes(arguments args);
    status commit(arguments args);
    status show(arguments args);
    status get(arguments args);
    status add(arguments args);
    status remove(arguments args);
    status revert(arguments args);
    status reorder(arguments args);
    template <uci_error_code (*Operation)(uci_session&, uci_path_ref&)>
    status edit(arguments args);

    std::optional<std::vector<std::string>> read_batch_line();
    status for_packages(arguments args, auto action);
    std::optional<uci_path_ref> lookup(std::string_view path);
    std::optional<uci_path_ref> lookup_existing(std::string_view path);
    status save_after(uci_error_code code, uci_config_package& package);
    status print(std::string_view text);
    status report(uci_error_code code);
    status fail(uci_error_code code) { return report(session_.conclude(code)); }
    void complain(const char* message) const;

    uci_session& session_;
    settings settings_;
    uci_tokenizer input_{stdin};
    bool in_batch_ = false;
};

void print_usage(std::string_view program);

} // namespace vx::uci
