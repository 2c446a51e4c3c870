/*
 * Renders packages, sections, options and pending changes as text for the command to print. The
 * show functions build on each other: a package is a run of sections, a section a type line
 * followed by its options, and an option a path with quoted values. format_value gives the bare
 * values without a path, and format_changes lists saved edits in a notation of its own. Each
 * returns a string in which every line is ended, and leaves the package as it was.
 */
#include "config/cli/output.h"

#include "core/text.h"

#include <map>

namespace vx::uci {
namespace {

std::string section_path(const uci_config_package& package, std::string_view section) {
    return std::string(package.name).append(".").append(section);
}

void append_values(std::string& out, const uci_config_option& option, std::string_view delimiter, bool quote_all) {
    for (const auto& value : option.values) {
        // Compares addresses, not contents, so a later value equal to the first still gets its
        // delimiter.
        if (&value != &option.values.front())
            out += delimiter;
        // Without quote_all, only list values containing white space are quoted, to keep them
        // apart. A list of `a b` and `c` with a blank as delimiter gives 'a b' c, while a single
        // value `a b` stays bare.
        if (quote_all || (option.is_list() && value.find_first_of(" \t\r\n") != std::string::npos))
            out += shell_quote(value);
        else
            out += value;
    }
    out += '\n';
}

void append_option(std::string& out, std::string_view path, const uci_config_option& option,
                   const output_style& style) {
    out.append(path).append(".").append(option.name).append("=");
    append_values(out, option, style.delimiter, true);
}

void append_section(std::string& out, std::string_view shown_name, const uci_config_section& section,
                    const output_style& style) {
    const auto path = section_path(*section.package, shown_name);
    out.append(path).append("=").append(section.type).append("\n");
    for (const auto& option : section.options)
        append_option(out, path, option, style);
}

std::string_view operator_of(uci_change_command command) {
    if (command == uci_change_command::list_add)
        return "+=";
    // Commands other than the two list edits and removal share the plain sign, so a rename or
    // reorder looks like an assignment.
    return command == uci_change_command::list_del ? "-=" : "=";
}

} // namespace

std::string show_package(const uci_config_package& package, const output_style& style) {
    std::string out;
    std::map<std::string_view, unsigned> seen_of_type;
    for (const auto& section : package.sections()) {
        // Named sections count too: if a named section of type host comes first, an anonymous one
        // after it is shown as @host[1]. The map's keys are views of the sections' own type
        // strings, which stay put during the loop.
        const unsigned index = seen_of_type[section.type]++;
        if (section.anonymous && !style.stored_names)
            append_section(out, "@" + section.type + "[" + std::to_string(index) + "]", section, style);
        else
            append_section(out, section.name, section, style);
    }
    return out;
}

std::string show_section(const uci_config_section& section, const output_style& style) {
    std::string out;
    append_section(out, section.name, section, style);
    return out;
}

std::string show_option(const uci_config_section& section, const uci_config_option& option, const output_style& style) {
    std::string out;
    append_option(out, section_path(*section.package, section.name), option, style);
    return out;
}

std::string format_value(const uci_config_option& option, const output_style& style) {
    std::string out;
    append_values(out, option, style.delimiter, false);
    return out;
}

std::string format_changes(const uci_config_package& package) {
    std::string out;
    for (const auto& change : package.saved_changes) {
        const bool removal = change.command == uci_change_command::remove;
        out.append(removal ? "-" : "").append(section_path(package, change.section));
        if (change.option)
            out.append(".").append(*change.option);
        // A removal shows only its path behind the minus sign, even if the record holds a value.
        // The other commands need a value here, as is_well_formed demands of records read from a
        // file. Adding x to a list gives, for example, network.lan.dns+='x'.
        if (!removal) {
            out += operator_of(change.command);
            out += shell_quote(*change.value);
        }
        out += '\n';
    }
    return out;
}

} // namespace vx::uci
