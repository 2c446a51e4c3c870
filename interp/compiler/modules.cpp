// import and export.
//
// A script module is compiled into the importing program. Its body is called, and the names imported from it are bound,
// before any other code of the first source that imports it, so modules run in the order in which they finish
// compiling. A body's last act is to publish its exports, which are numbered in that order too.
#include "core/files.h"
#include "interp/compiler/compiler.h"
#include "interp/program/source.h"

namespace vx {
namespace {

constexpr size_t max_exports = 65535;
constexpr size_t max_imports = 65534;
constexpr std::string_view default_export = "default";

} // namespace

struct uc_compiler::import_clause {
    struct binding {
        std::string exported_name;
        uint32_t upvalue;
    };

    std::vector<binding> bindings;
    std::string_view namespace_name;
};

void uc_compiler::parse_import() {
    import_clause clause;
    const bool has_default = accept(uc_tk::label);
    if (has_default)
        clause.bindings.push_back({std::string(default_export), add_import(previous_.text)});
    if (!has_default || accept(uc_tk::comma))
        parse_import_list(clause);

    if (!accept_word("from"))
        error("Unexpected token\nExpecting 'from'");
    if (!expect(uc_tk::string))
        return;

    const std::string name(uc_text(previous_.value));
    if (std::ranges::contains(config_.force_dynlink_list, name)) {
        emit_dynamic_imports(clause, name);
    } else if (const auto path = resolve_module(name); !path) {
        error_at(previous_.position, "Unable to resolve path for module '%s'", name.c_str());
    } else if (path->ends_with(".so")) {
        emit_dynamic_imports(clause, name.contains('/') ? *path : name);
    } else if (const auto* module = link_module(*path)) {
        emit_imports(clause, *module);
    }

    if (!clause.namespace_name.empty())
        add_live_local(clause.namespace_name, true);
    end_statement();
}

void uc_compiler::parse_import_list(import_clause& clause) {
    if (accept(uc_tk::lbrace))
        return parse_import_names(clause);
    if (!accept(uc_tk::mul))
        return error("Unexpected token\nExpecting '{' or '*'");
    if (!accept_word("as"))
        return error("Unexpected token\nExpecting 'as'");
    clause.namespace_name = expect_label("Unexpected token\nExpecting Label");
    check_import_name(clause.namespace_name);
}

void uc_compiler::parse_import_names(import_clause& clause) {
    while (!accept(uc_tk::rbrace)) {
        if (!accept(uc_tk::label) && !accept(uc_tk::string) && !accept(uc_tk::default_))
            return error("Unexpected token\nExpecting Label, String or 'default'");
        const uc_token name = previous_;

        if (accept_word("as"))
            expect(uc_tk::label);
        else if (name.kind != uc_tk::label)
            return error("Unexpected token\nExpecting 'as'");
        const std::string_view exported_name = name.kind == uc_tk::string ? uc_text(name.value) : name.text;
        clause.bindings.push_back({std::string(exported_name), add_import(previous_.text)});

        if (!accept(uc_tk::comma) && !at(uc_tk::rbrace))
            return error("Unexpected token\nExpecting 'as', ',' or '}'");
    }
}

void uc_compiler::check_import_name(std::string_view name) {
    const std::string text(name);
    if (find_local(*function_, name))
        error_at(previous_.position, "Import name '%s' is already declared as local variable", text.c_str());
    else if (find_upvalue(*function_, name))
        error_at(previous_.position, "Import name '%s' is already used", text.c_str());
    else if (++compilation_.import_count > max_imports)
        error_at(previous_.position, "Too many imports");
}

uint32_t uc_compiler::add_import(std::string_view name) {
    check_import_name(name);
    function_->upvalues.push_back({name, {}, true});
    return static_cast<uint32_t>(function_->upvalues.size() - 1);
}

std::optional<std::string> uc_compiler::resolve_module(const std::string& name) const {
    const auto existing = [](const std::string& path) -> std::optional<std::string> {
        const auto canonical = real_path(path);
        return canonical && !path.contains('\0') ? std::optional(*canonical) : std::nullopt;
    };
    if (name.starts_with('/'))
        return existing(name);
    if (name.contains('/'))
        return existing(concat(directory_name(uc_as<uc_source>(source_).path), '/', name));

    std::string relative = name;
    std::ranges::replace(relative, '.', '/');
    for (const std::string& pattern : config_.module_search_path) {
        const auto [before, after] = split_once(pattern, '*');
        if (auto path = after ? existing(concat(before, relative, *after)) : std::nullopt)
            return path;
    }
    return {};
}

// Compiles the module and emits the call of its body, unless the program has it already.
const uc_compilation::linked_module* uc_compiler::link_module(const std::string& path) {
    auto& modules = compilation_.modules;
    if (const auto known = std::ranges::find(modules, path, &uc_compilation::linked_module::path);
        known != modules.end()) {
        if (!known->finished)
            error_at(previous_.position, "Circular dependency");
        return &*known;
    }

    const nesting_guard guard(*this);
    const uc_value source = uc_source_new_file(path);
    if (source.is_null())
        error_at(previous_.position, "Unable to open module '%s': %s", path.c_str(), std::strerror(errno));
    if (error_)
        return nullptr;

    uc_parse_config config = config_;
    config.raw_mode = config.strict_declarations = true;
    const auto body = static_cast<uint32_t>(compilation_.program.functions.size());
    auto& module = modules.emplace_front(path);
    if (const auto failure = uc_compiler(compilation_, config, source, &module).compile())
        error_at(previous_.position, "Unable to compile module '%s':\n\n%s", path.c_str(), failure->c_str());

    emit_early(uc_op::CLFN, body);
    emit_early(uc_op::CALL);
    emit_early(uc_op::POP);
    return &module;
}

void uc_compiler::emit_imports(const import_clause& clause, const uc_compilation::linked_module& module) {
    const auto first = static_cast<uint32_t>(module.first_export);
    for (const auto& [name, index] : clause.bindings) {
        const auto found = std::ranges::find(module.exports, name);
        if (found != module.exports.end())
            emit_early(uc_op::IMPORT,
                       uc_binding{first + static_cast<uint32_t>(found - module.exports.begin()), index}.pack());
        else if (name == default_export)
            error_at(previous_.position, "Module %s has no default export", module.path.c_str());
        else
            error_at(previous_.position, "Module %s does not export '%s'", module.path.c_str(), name.c_str());
    }

    if (!clause.namespace_name.empty()) {
        emit(uc_op::IMPORT, uc_binding{first, uc_binding::no_upvalue}.pack());
        emit_word(static_cast<uint32_t>(module.exports.size()));
        for (const std::string& name : module.exports)
            emit_word(compilation_.constants.add(name));
    }
}

// The module is loaded and the names are bound early; a namespace is made from it again where it is declared.
void uc_compiler::emit_dynamic_imports(const import_clause& clause, std::string_view name) {
    const auto count = static_cast<uint32_t>(clause.bindings.size());
    const uint32_t module_name = compilation_.constants.add(name);
    emit_early(uc_op::DYNLOAD, uc_binding{count, count ? clause.bindings.front().upvalue : 0}.pack());
    emit_early_word(module_name);
    for (const import_clause::binding& binding : clause.bindings)
        emit_early_word(compilation_.constants.add(binding.exported_name));
    emit_early(uc_op::POP);

    if (!clause.namespace_name.empty()) {
        emit(uc_op::DYNLOAD, uc_binding{0, 0}.pack());
        emit_word(module_name);
    }
}

void uc_compiler::parse_export() {
    if (accept(uc_tk::lbrace)) {
        parse_export_names();
        return end_statement();
    }
    if (accept(uc_tk::default_)) {
        constexpr std::string_view holder = "(module default export)";
        if (find_local(*function_, holder))
            return error_at(previous_.position, "Duplicate default export statement");
        parse_expression(precedence::assignment);
        add_export(default_export, add_live_local(holder, true));
        if (previous_.kind != uc_tk::rbrace)
            end_statement();
        return;
    }
    if (!at(uc_tk::let) && !at(uc_tk::const_) && !at(uc_tk::function))
        return error("Unexpected token\nExpecting 'let', 'const', 'function', 'default' or '{'");

    auto slot = static_cast<uint32_t>(function_->locals.size());
    parse_statement();
    for (; slot < function_->locals.size(); slot++)
        add_export(function_->locals[slot].name, slot);
}

void uc_compiler::parse_export_names() {
    while (!at(uc_tk::rbrace) && expect(uc_tk::label)) {
        const auto slot = find_local(*function_, previous_.text);
        if (!slot)
            return error_at(previous_.position, "Attempt to export undeclared or non-local variable '%s'",
                            std::string(previous_.text).c_str());
        if (accept_word("as") && !accept(uc_tk::label) && !accept(uc_tk::string) && !accept(uc_tk::default_))
            return error("Unexpected token\nExpecting Label, String or 'default'");

        add_export(previous_.kind == uc_tk::string ? uc_text(previous_.value) : previous_.text, *slot);
        if (!accept(uc_tk::comma))
            break;
    }
    expect(uc_tk::rbrace);
}

void uc_compiler::add_export(std::string_view name, uint32_t slot) {
    const char* path = module_->path.c_str();
    if (!std::ranges::contains(exports_, name, &exported::name))
        exports_.push_back({std::string(name), slot});
    else if (name == default_export)
        error_at(previous_.position, "Duplicate default export for module '%s'", path);
    else
        error_at(previous_.position, "Duplicate export '%s' for module '%s'", std::string(name).c_str(), path);
}

void uc_compiler::emit_exports() {
    module_->finished = true;
    module_->first_export = compilation_.export_count;
    compilation_.export_count += exports_.size();
    if (compilation_.export_count > max_exports)
        return error("Too many module exports");

    for (const auto& [name, slot] : exports_) {
        module_->exports.push_back(name);
        emit(uc_op::EXPORT, slot);
    }
}

} // namespace vx
