/*
 * Holds a package's sections in order and finds them by name or by position. The sections sit in a
 * linked list, and a hash index maps each name to its list node; the index keys are views of the
 * names stored in the nodes. Every method that adds, renames, moves or removes a section therefore
 * has to keep list and index in step, and a section's name must not be changed except through
 * rename_section().
 */
#include "config/tree.h"

#include <algorithm>
#include <cstdio>
#include <ranges>

namespace vx {
namespace {

std::uint32_t djb2_hash(std::string_view text) {
    std::uint32_t hash = 5381;
    // Bytes are taken as unsigned so that the hash, and the names built from it, do not depend on
    // the platform's char.
    for (const unsigned char byte : text)
        hash = hash * 33 + byte;
    return hash;
}

uci_config_section* nth_of_type(auto&& sections, std::string_view type, std::int64_t to_skip) {
    for (uci_config_section& section : sections) {
        // The countdown runs only for sections of the right type, because && skips it for the
        // others.
        if ((type.empty() || section.type == type) && to_skip-- == 0)
            return &section;
    }
    return nullptr;
}

} // namespace

bool uci_validate_name(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

bool uci_validate_type(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](unsigned char c) { return c >= '!' && c <= '~'; });
}

bool uci_validate_text(std::string_view text) {
    // The unsigned comparison lets bytes from 0x80 up pass, so UTF-8 text is accepted.
    return std::ranges::all_of(text, [](unsigned char c) { return c >= ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

uci_config_section* uci_config_package::find_section(std::string_view section) {
    const auto entry = index_.find(section);
    return entry == index_.end() ? nullptr : &*entry->second;
}

const uci_config_section* uci_config_package::find_section(std::string_view section) const {
    const auto entry = index_.find(section);
    return entry == index_.end() ? nullptr : &*entry->second;
}

uci_config_section* uci_config_package::find_section_at(std::string_view type, std::int64_t index) {
    // Index -1 skips none from the back and -2 skips one. Adding 1 before negating keeps the
    // smallest int64 from overflowing.
    if (index < 0)
        return nth_of_type(sections_ | std::views::reverse, type, -(index + 1));
    return nth_of_type(sections_, type, index);
}

uci_config_section& uci_config_package::append_section(std::string_view type, std::string_view section) {
    ++section_counter_;
    const auto added = sections_.emplace(sections_.end());
    added->name = section;
    added->type = type;
    added->package = this;
    // The name has to be in the node before this, as the key views it there. If the name were
    // taken, emplace() would leave the new section out of the index.
    index_.emplace(added->name, added);
    return *added;
}

uci_config_section& uci_config_package::append_anonymous_section(std::string_view type) {
    auto& section = append_section(type, generate_name(type));
    section.anonymous = true;
    return section;
}

// Every process must arrive at the same name for the same file, because change files refer to it.
std::string uci_config_package::generate_name(std::string_view type) const {
    const std::uint32_t hash = djb2_hash(type) & 0xffff;
    // The counter grows with each appended section and does not shrink on erasure. With one
    // section present, the first try for type "rule" is cfg0292bd; if that is taken, cfg0392bd
    // follows.
    for (std::uint32_t number = section_counter_ + 1;; ++number) {
        char candidate[sizeof "cfg12345678abcd"];
        std::snprintf(candidate, sizeof candidate, "cfg%02x%04x", number, hash);
        if (!index_.contains(candidate))
            return candidate;
    }
}

void uci_config_package::rename_section(uci_config_section& section, std::string_view new_name) {
    // The entry must come out before the name changes, since its key would otherwise change inside
    // the map.
    auto entry = index_.extract(section.name);
    section.name = new_name;
    entry.key() = section.name;
    index_.insert(std::move(entry));
}

void uci_config_package::vacate_generated_name(uci_config_section& section) {
    rename_section(section, generate_name(section.type));
}

bool uci_config_package::move_section(uci_config_section& section, std::uint64_t position) {
    const auto moved = index_.find(section.name)->second;
    const auto from = std::distance(sections_.begin(), moved);
    const auto to = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(position, sections_.size() - 1));
    if (from == to)
        return false;
    // splice() inserts before its target while the moved node still counts, hence the extra 1 when
    // moving back: from 0 to 2 in a, b, c the target is the end, giving b, c, a. Nodes are
    // relinked, not copied, so the index stays valid.
    sections_.splice(std::next(sections_.begin(), to > from ? to + 1 : to), sections_, moved);
    return true;
}

void uci_config_package::erase_section(uci_config_section& section) {
    // The index entry goes first, while the name it is found by still exists. The reference is
    // dead afterwards.
    sections_.erase(index_.extract(section.name).mapped());
}

void uci_config_package::take_content(uci_config_package& other) {
    // Swapping list and index together keeps the iterators and keys valid, as the nodes stay where
    // they are. The old sections end up in the other package.
    sections_.swap(other.sections_);
    index_.swap(other.index_);
    section_counter_ = other.section_counter_;
    saved_changes = std::move(other.saved_changes);
    for (auto& section : sections_)
        section.package = this;
}

} // namespace vx
