// The configuration as a tree: packages hold sections, sections hold options. Order matters at every level.
//
// An element keeps its address until it is deleted or its package is unloaded; commit and revert read the
// package anew, which replaces its sections. Read the tree freely, but edit it through "config/uci.h": only
// edits made there are recorded, and so reach the disk.
#pragma once

#include "core/export.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vx {

class uci_config_package;

// Letters, digits and "_": the rule for the names of sections and options.
VX_EXPORT bool uci_validate_name(std::string_view text);
// Printable ASCII without blanks: the rule for section types and package names.
VX_EXPORT bool uci_validate_type(std::string_view text);
// No control characters but TAB, LF and CR: the rule for values.
VX_EXPORT bool uci_validate_text(std::string_view text);

// The element of that name in a list of packages or options, or null.
template <typename List>
auto* uci_lookup_next(List& elements, std::string_view name) {
    for (auto& element : elements) {
        if (element.name == name)
            return &element;
    }
    return static_cast<decltype(&elements.front())>(nullptr);
}

enum class uci_option_kind : std::uint32_t { string = 0, list = 1 };

struct uci_config_option {
    std::string name;
    uci_option_kind kind = uci_option_kind::string;
    std::vector<std::string> values; // a list's items; exactly one for a string

    bool is_list() const { return kind == uci_option_kind::list; }
    const std::string& string() const { return values.front(); }
};

struct uci_config_section {
    std::string name; // generated if the section is anonymous
    std::string type;
    bool anonymous = false;
    uci_config_package* package = nullptr;
    std::list<uci_config_option> options;

    uci_config_option* find_option(std::string_view option) { return uci_lookup_next(options, option); }
    const uci_config_option* find_option(std::string_view option) const { return uci_lookup_next(options, option); }

    // The value of a string option; nothing if the option is absent or a list.
    std::optional<std::string_view> find_string(std::string_view option) const {
        const auto* found = find_option(option);
        if (!found || found->is_list())
            return std::nullopt;
        return found->string();
    }
};

enum class uci_change_command : std::uint8_t { add, remove, change, rename, reorder, list_add, list_del };

// One edit, as it is kept until it is committed or reverted.
struct uci_change_record {
    uci_change_command command = uci_change_command::change;
    std::string section{};
    std::optional<std::string> option{};
    std::optional<std::string> value{};
};

class VX_EXPORT uci_config_package {
public:
    explicit uci_config_package(std::string_view package_name) : name(package_name) {}
    uci_config_package(const uci_config_package&) = delete;
    uci_config_package& operator=(const uci_config_package&) = delete;

    const std::list<uci_config_section>& sections() const { return sections_; }

    uci_config_section* find_section(std::string_view section);
    const uci_config_section* find_section(std::string_view section) const;
    // The section at that index among those of a type (all, if the type is empty); -1 is the last.
    uci_config_section* find_section_at(std::string_view type, std::int64_t index);

    // For the library itself: these record nothing. A name that is given must be free.
    uci_config_section& append_section(std::string_view type, std::string_view section);
    uci_config_section& append_anonymous_section(std::string_view type);
    void rename_section(uci_config_section& section, std::string_view new_name);
    void vacate_generated_name(uci_config_section& section);
    bool move_section(uci_config_section& section, std::uint64_t position); // false if it was there already
    void erase_section(uci_config_section& section);
    void take_content(uci_config_package& other);

    const std::string name;
    std::string path;           // empty for an imported package
    bool has_changes = false;   // loaded by name, so change files apply to it
    bool from_override = false; // its file lies in the override directory
    std::vector<uci_change_record> pending_changes;
    std::vector<uci_change_record> saved_changes;

private:
    std::string generate_name(std::string_view type) const;

    std::list<uci_config_section> sections_;
    std::unordered_map<std::string_view, std::list<uci_config_section>::iterator> index_; // keys view the names
    std::uint32_t section_counter_ = 0;
};

} // namespace vx
