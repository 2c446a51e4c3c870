// Values as text and as JSON.
#include <charconv>

#include "interp/program/program.h"
#include "interp/value/number.h"
#include "interp/value/object.h"
#include "interp/vm.h"

namespace vx {
namespace {

// Alternates between copying the longest run of plain bytes and escaping the one byte that ends
// it. Bytes from 0x80 up count as plain, so UTF-8 sequences pass through unchanged.
void append_quoted(uc_stringbuf& out, std::string_view text) {
    // The two strings are parallel: a byte found at index i of the first is written as the letter
    // at index i of the second. A tab is at index 3, and so is 't'. A new pair has to go into both
    // at the same index.
    constexpr std::string_view escaped = "\"\\\b\t\n\f\r";
    constexpr std::string_view letters = "\"\\btnfr";
    // The cast matters where char is signed: without it, UTF-8 bytes would be negative, compare
    // below ' ' and be escaped one by one.
    const auto needs_escape = [](char byte) { return static_cast<uint8_t>(byte) < ' ' || byte == '"' || byte == '\\'; };

    out.append('"');
    while (true) {
        // With nothing left to escape, find_if returns the end and plain equals the size, which
        // ends the loop after the last run.
        const auto plain = static_cast<size_t>(std::ranges::find_if(text, needs_escape) - text.begin());
        out.append(text.substr(0, plain));
        if (plain == text.size())
            break;

        out.append('\\');
        if (const size_t known = escaped.find(text[plain]); known != std::string_view::npos)
            out.append(letters[known]);
        else
            out.printf("u%04x", static_cast<unsigned>(text[plain]));
        text.remove_prefix(plain + 1);
    }
    out.append('"');
}

// Negative numbers are converted as signed, the others from their raw bits. The longest 64-bit
// result has 20 characters, and since to_chars writes no NUL, result.ptr marks the end.
void append_integer(uc_stringbuf& out, const uc_value& value) {
    const uc_number number = uc_number::of(value);
    char digits[24];
    const auto result = number.is_negative_integer() ? std::to_chars(digits, std::end(digits), number.to_int64())
                                                     : std::to_chars(digits, std::end(digits), number.bits());
    out.append({digits, result.ptr});
}

// JSON has no NaN or infinity. NaN becomes a quoted string there, while 1e309 lies beyond the
// range of a double, so a reader that overflows to infinity gets the value back.
void append_double(uc_stringbuf& out, double number, bool json) {
    if (std::isnan(number)) {
        out.append(json ? "\"NaN\"" : "NaN");
    } else if (std::isinf(number)) {
        out.append(number < 0 ? "-" : "");
        out.append(json ? "1e309" : "Infinity");
    } else {
        const size_t start = out.view().size();
        out.printf("%.14g", number);
        // Keeps a double recognizable in JSON: 3.0 prints as "3" and becomes "3.0", while "1e+20"
        // stays as it is. The search begins at start, so that a dot written earlier to the buffer
        // does not count.
        if (json && out.view().find_first_of(".e", start) == std::string_view::npos)
            out.append(".0");
    }
}

void describe_regexp(uc_stringbuf& out, const uc_pattern& pattern) {
    out.printf("/%s/%s%s%s", pattern.source.c_str(), pattern.global ? "g" : "", pattern.icase ? "i" : "",
               pattern.newline ? "s" : "");
}

// Gives "function add(a, b) { ... }" for a named function and "(a, ...rest) => { ... }" for an
// arrow function with a rest parameter.
void describe_closure(uc_stringbuf& out, const uc_closure& closure) {
    const uc_function& function = *closure.function;
    if (!closure.arrow)
        out.printf("function%s%s", function.name.empty() ? "" : " ", function.name.c_str());

    out.append('(');
    // Slot 0 of a frame is the callee, so parameters begin at slot 1. With vararg the last of them
    // is the rest parameter.
    for (size_t slot = 1; slot <= function.parameter_count; slot++) {
        out.append(slot > 1 ? ", " : "");
        out.append(function.vararg && slot == function.parameter_count ? "..." : "");
        // Names come from the debug information of the chunk; where it has none, the second
        // parameter shows as [arg2].
        if (const uc_value name = uc_chunk_debug_get_variable(function.chunk, 0, slot, false); name.is_string())
            out.append(uc_text(name));
        else
            out.printf("[arg%zu]", slot);
    }
    out.printf(")%s { ... }", closure.arrow ? " =>" : "");
}

// The types that JSON has no form for.
void describe(uc_stringbuf& out, const uc_value& value) {
    if (const auto* regexp = uc_if<uc_regexp>(value)) {
        describe_regexp(out, *regexp->pattern);
    } else if (const auto* closure = uc_if<uc_closure>(value)) {
        describe_closure(out, *closure);
    } else if (const auto* native = uc_if<uc_cfunction>(value)) {
        out.printf("function%s%s(...) { [native code] }", native->name.empty() ? "" : " ", native->name.c_str());
    } else if (const auto* resource = uc_if<uc_resource>(value)) {
        // A finalized resource has lost its type, so the plain word stands in for the name.
        out.printf("<%s %p>", resource->resource_type ? resource->resource_type->name.c_str() : "resource",
                   resource->data);
    } else {
        out.printf("<%s %p>", value.holds(uc_type::upvalue) ? "upvalref" : ucv_typename(value),
                   static_cast<void*>(value.heap()));
    }
}

// Keeps its own stack of open containers, so that nesting costs no C stack. They carry the mark while they are open.
class printer {
public:
    printer(uc_vm* vm, uc_stringbuf& out, size_t depth, char indent, size_t indent_size)
        : vm_(vm), out_(out), depth_(depth), indent_(indent), indent_size_(indent_size) {}

    // write() either finishes a value or pushes a container on open_. The loop then adds one
    // member at a time to the innermost container and closes it when none is left. Plain text
    // applies to the outermost value alone: a string inside an array is quoted.
    void print(const uc_value& value) {
        write(value, indent_ != uc_plain_text);
        while (!open_.empty()) {
            if (!write_next_member())
                close();
        }
    }

private:
    // position is the next member to look at. has_members is kept apart from it, because skipped
    // holes advance the position without printing anything.
    struct level {
        uc_value container;
        size_t position = 0;
        bool has_members = false;
    };

    // Looks through an upvalue first, then lets a tostring method of the prototype take precedence
    // over the built-in form.
    void write(const uc_value& binding, bool json) {
        const uc_value value = uc_dereference(binding);
        if (write_by_tostring(value, json))
            return;

        switch (value.type()) {
        case uc_type::null:
            return out_.append("null");
        case uc_type::boolean:
            return out_.append(ucv_boolean_get(value) ? "true" : "false");
        case uc_type::integer:
            return append_integer(out_, value);
        case uc_type::double_:
            return append_double(out_, uc_as<uc_double>(value).number, json);
        case uc_type::string:
            return write_text(uc_text(value), json);
        case uc_type::array:
        case uc_type::object:
            return open(value);
        default:
            // Described in a buffer of its own, since as JSON the finished text still has to be
            // quoted.
            uc_stringbuf description;
            describe(description, value);
            return write_text(description.view(), json);
        }
    }

    void write_text(std::string_view text, bool json) {
        if (json)
            append_quoted(out_, text);
        else
            out_.append(text);
    }

    // Answers whether the value was dealt with. While an exception is pending the method is not
    // called, because uc_vm_call() would clear that exception; later values then get their
    // built-in form.
    bool write_by_tostring(const uc_value& value, bool json) {
        if (!vm_ || !value.is_heap() || uc_vm_exception_pending(*vm_))
            return false;
        const uc_value& tostring = ucv_property_get(ucv_prototype_get(value), "tostring");
        if (!tostring.is_callable())
            return false;

        // A failed call or a result that is not a string counts as empty text: nothing in plain
        // text, "" in JSON.
        const uc_value text = uc_call_method(*vm_, tostring, value).value_or(uc_null);
        write_text(ucv_string_get(text), json);
        return true;
    }

    void open(const uc_value& container) {
        // A marked container is one that is still being printed, so this is a cycle and ends as
        // null. The same container twice side by side prints in full both times, because close()
        // removes the mark.
        if (container.heap()->marked())
            return out_.append("null");
        container.heap()->set(uc_heap::mark_bit, true);
        out_.append(container.is_array() ? '[' : '{');
        open_.push_back({container});
    }

    void close() {
        // Moved out so that the container outlives its level. Popping before start_line() puts the
        // closing bracket one step further left than the members.
        const uc_value container = std::move(open_.back().container);
        open_.pop_back();
        container.heap()->set(uc_heap::mark_bit, false);
        start_line();
        out_.append(container.is_array() ? ']' : '}');
    }

    // Returns false when the innermost container has no more members. entry stays null for an
    // array, which has no keys to print.
    bool write_next_member() {
        level& current = open_.back();
        const uc_entry* entry = nullptr;
        if (auto* object = uc_if<uc_object>(current.container)) {
            // Fetched anew for each member, as a tostring method may have changed the object in
            // between.
            const auto members = object->members();
            while (current.position < members.size() && members[current.position].is_hole())
                current.position++;
            if (current.position >= members.size())
                return false;
            entry = &members[current.position];
        } else if (current.position >= ucv_array_length(current.container)) {
            return false;
        }

        if (std::exchange(current.has_members, true))
            out_.append(',');
        start_line();
        if (entry) {
            append_quoted(out_, uc_text(entry->key));
            out_.append(": ");
        }
        // Advanced before write(), which may push to open_ and so move the level that current
        // refers to.
        const size_t position = current.position++;
        write(entry ? entry->value : ucv_array_get(current.container, position), true);
        return true;
    }

    // On one line this is a single space, giving "[ 1, 2 ]" and "[ ]". Otherwise the indentation
    // is one step per open container on top of depth_: two open containers, depth 0 and an indent
    // size of 4 give 8 characters.
    void start_line() {
        if (indent_ == uc_plain_text || indent_ == uc_compact_json)
            return out_.append(' ');
        out_.append('\n');
        for (size_t step = 0; step < depth_ + open_.size(); step++)
            out_.append(indent_, indent_size_);
    }

    // May be null; tostring methods are then left out.
    uc_vm* vm_;
    uc_stringbuf& out_;
    size_t depth_;
    char indent_;
    size_t indent_size_;
    std::vector<level> open_;
};

} // namespace

void ucv_to_stringbuf_formatted(uc_vm* vm, uc_stringbuf& buffer, const uc_value& value, size_t depth, char indent,
                                size_t indent_size) {
    if (value.is_string() && indent == uc_plain_text)
        buffer.append(uc_text(value));
    else
        printer(vm, buffer, depth, indent, indent_size).print(value);
}

uc_value ucv_to_string_value(uc_vm* vm, const uc_value& value) {
    if (value.is_string())
        return value;
    uc_stringbuf buffer;
    ucv_to_stringbuf_formatted(vm, buffer, value);
    return buffer.finish();
}

std::string ucv_to_string(uc_vm* vm, const uc_value& value) {
    // Holds the string while the view of its text is copied.
    const uc_value text = ucv_to_string_value(vm, value);
    return std::string(uc_text(text));
}

std::string ucv_to_jsonstring_formatted(uc_vm* vm, const uc_value& value, char indent, size_t indent_size) {
    uc_stringbuf buffer;
    // Plain text would leave an outermost string unquoted, so it is replaced by compact JSON.
    ucv_to_stringbuf_formatted(vm, buffer, value, 0, indent == uc_plain_text ? uc_compact_json : indent, indent_size);
    return std::string(buffer.view());
}

} // namespace vx
