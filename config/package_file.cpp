#include "config/package_file.h"

#include "config/edit.h"
#include "config/syntax.h"
#include "core/text.h"

namespace vx {
namespace {

using enum uci_error_code;

class parser {
public:
    parser(uci_session& session, uci_tokenizer& input, bool single)
        : session_(session), input_(input), single_(single) {}

    void fill(uci_config_package& package) { package_ = &package; }
    void merge_into(uci_config_package& package) {
        package_ = &package;
        merging_ = true;
    }
    uci_error_code start_package(std::string_view name);
    uci_error_code run();
    uci_config_package* package() const { return package_; }

private:
    // What a statement's argument must look like, and what to say if it does not.
    struct field {
        bool required;
        bool (*is_valid)(std::string_view);
        std::string_view complaint;
    };
    static constexpr field package_name{true, uci_validate_type, "invalid character in name field"};
    static constexpr field section_type{true, uci_validate_type, "invalid character in type field"};
    static constexpr field section_name{false, uci_validate_name, "invalid character in name field"};
    static constexpr field option_name{true, uci_validate_name, "invalid character in name field"};
    static constexpr field option_value{false, uci_validate_text, "invalid character in value field"};

    uci_error_code statement();
    uci_error_code package_statement();
    uci_error_code section_statement();
    uci_error_code option_statement(uci_option_kind kind);
    uci_error_code open_named_section(const std::string& type, const std::string& name);
    bool read_argument(const field& expected, std::string& out);
    bool read_end();

    uci_error_code fail(std::string_view reason) { return session_.conclude(parse, input_.error(reason)); }
    void record(uci_change_command command, std::optional<std::string_view> option, std::string_view value) {
        if (merging_)
            record_change(*package_, {command, section_->name, std::optional<std::string>(option), std::string(value)});
    }

    uci_session& session_;
    uci_tokenizer& input_;
    bool single_;
    bool merging_ = false;
    uci_config_package* package_ = nullptr;
    uci_config_section* section_ = nullptr;
};

uci_error_code parser::run() {
    while (input_.begin_statement()) {
        const auto code = statement();
        if (code == ok) {
            input_.end_statement();
            continue;
        }
        if (code == parse && session_.flags.print_errors)
            uci_perror(session_);
        if (code != parse || session_.flags.strict)
            return code;
        input_.skip_line();
    }
    return session_.conclude(input_.read_failed() ? io : ok);
}

uci_error_code parser::statement() {
    const auto keyword = input_.keyword();
    const auto is = [&](std::string_view word) { return keyword == word || keyword == word.substr(0, 1); };
    const bool bare = input_.rest_of_line_is_blank();

    if (is("option"))
        return bare ? fail("option without name") : option_statement(uci_option_kind::string);
    if (is("list"))
        return bare ? fail("option without name") : option_statement(uci_option_kind::list);
    if (is("config"))
        return bare ? fail("config without name") : section_statement();
    if (is("package"))
        return bare ? fail("package without name") : package_statement();
    return fail("invalid command");
}

bool parser::read_argument(const field& expected, std::string& out) {
    auto word = input_.word();
    if (!word) {
        session_.conclude(parse, word.error());
        return false;
    }
    out = std::move(*word).value_or("");
    if (out.empty() ? !expected.required : expected.is_valid(out))
        return true;
    fail(out.empty() ? "insufficient arguments" : expected.complaint);
    return false;
}

bool parser::read_end() {
    for (;;) {
        const auto word = input_.word();
        if (word && !*word)
            return true;
        if (!word || session_.flags.strict) {
            session_.conclude(parse, word ? input_.error("too many arguments") : word.error());
            return false;
        }
    }
}

uci_error_code parser::start_package(std::string_view name) {
    package_ = nullptr;
    section_ = nullptr;
    if (!is_safe_package_name(name))
        return session_.conclude(invalid_argument);
    if (uci_lookup_next(session_.packages, name))
        return session_.conclude(duplicate);
    package_ = &session_.packages.emplace_back(name);
    return ok;
}

uci_error_code parser::package_statement() {
    std::string name;
    if (!read_argument(package_name, name) || !read_end())
        return parse;
    return single_ && package_ ? ok : start_package(name);
}

uci_error_code parser::section_statement() {
    if (!package_)
        return fail("attempting to import a file without a package name");
    std::string type;
    std::string name;
    if (!read_argument(section_type, type) || !read_argument(section_name, name) || !read_end())
        return parse;
    if (!name.empty())
        return open_named_section(type, name);

    section_ = &package_->append_anonymous_section(type);
    record(uci_change_command::add, std::nullopt, type);
    return ok;
}

uci_error_code parser::open_named_section(const std::string& type, const std::string& name) {
    auto* existing = package_->find_section(name);
    // Within one file, a name that happens to equal a generated one still means a section of its own.
    if (existing && existing->anonymous && !merging_) {
        package_->vacate_generated_name(*existing);
        existing = nullptr;
    }
    if (existing && existing->type != type && session_.flags.strict)
        return fail("section of different type overwrites prior section with same name");

    section_ = existing ? existing : &package_->append_section(type, name);
    section_->type = type;
    record(uci_change_command::change, std::nullopt, type);
    return ok;
}

uci_error_code parser::option_statement(uci_option_kind kind) {
    if (!section_)
        return fail("option/list command found before the first section");
    std::string name;
    std::string value;
    if (!read_argument(option_name, name) || !read_argument(option_value, value) || !read_end())
        return parse;

    if (kind == uci_option_kind::list) {
        append_list_item(*section_, name, value);
        record(uci_change_command::list_add, name, value);
    } else if (set_option(*section_, name, value)) {
        record(uci_change_command::change, name, value);
    }
    return ok;
}

void export_section(std::string& out, const uci_config_section& section, bool export_names) {
    out += "\nconfig ";
    uci_append_word(out, section.type);
    if (!section.anonymous || export_names) {
        out += ' ';
        out += shell_quote(section.name);
    }
    out += '\n';

    for (const auto& option : section.options) {
        for (const auto& value : option.values) {
            out += option.is_list() ? "\tlist " : "\toption ";
            out += option.name;
            out += ' ';
            out += shell_quote(value);
            out += '\n';
        }
    }
}

void export_package(std::string& out, const uci_config_package& package, bool header, bool export_names) {
    if (header) {
        out += "package ";
        uci_append_word(out, package.name);
        out += '\n';
    }
    for (const auto& section : package.sections())
        export_section(out, section, export_names);
    out += '\n';
}

} // namespace

bool is_safe_package_name(std::string_view name) {
    return uci_validate_type(name) && !name.starts_with('.') && !name.contains('/');
}

uci_error_code parse_package(uci_session& session, std::string_view text, uci_config_package& package) {
    uci_tokenizer input(text);
    parser reader(session, input, true);
    reader.fill(package);
    return reader.run();
}

uci_result<uci_config_package*> uci_import(uci_session& session, uci_tokenizer& input,
                                           const uci_import_options& options) {
    parser reader(session, input, options.single || options.merge_into);
    if (options.merge_into)
        reader.merge_into(*options.merge_into);
    else if (!options.name.empty() && reader.start_package(options.name) != ok)
        return std::unexpected(session.error);

    if (reader.run() == ok)
        return reader.package();
    // Half a package must not stay around to be committed.
    if (!options.merge_into && reader.package())
        session.packages.pop_back();
    return std::unexpected(session.error);
}

uci_error_code uci_export(uci_session& session, std::string& out, const uci_config_package* package, bool header) {
    if (package) {
        export_package(out, *package, header, session.flags.export_names);
    } else {
        for (const auto& loaded : session.packages)
            export_package(out, loaded, header, session.flags.export_names);
    }
    return session.conclude(ok);
}

uci_result<std::optional<std::string>> uci_parse_argument(uci_session& session, uci_tokenizer& input) {
    auto word = input.word();
    if (!word)
        return std::unexpected(session.conclude(parse, word.error()));
    if (!*word)
        input.end_statement();
    session.conclude(ok);
    return std::move(*word);
}

} // namespace vx
