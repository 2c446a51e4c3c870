// print(), warn() and the printf family.
#include <climits>

#include "interp/lib/functions.h"

namespace vx {
namespace {

size_t write_text(FILE* stream, const uc_value& string) {
    return std::fwrite(uc_text(string).data(), 1, uc_text(string).size(), stream);
}

uc_value write_values(uc_vm& vm, const uc_args& args, FILE* stream) {
    size_t written = 0;
    for (const uc_value& value : args) {
        if (!value.is_null())
            written += write_text(stream, ucv_to_string_value(&vm, value));
    }
    return ucv_uint64_new(written);
}

// What stands between the "%" and the letter, and the letter; NUL when the format ends before it.
struct conversion {
    std::optional<int> position;
    std::string_view flags;
    int width = 0;
    std::optional<int> precision;
    char letter = '\0';
};

std::optional<int> take_count(std::string_view& format) {
    return format.starts_with('-') ? std::nullopt : take_number<int>(format);
}

conversion take_conversion(std::string_view& format) {
    conversion result;
    std::string_view ahead = format;
    if (const auto position = take_count(ahead); position > 0 && consume_prefix(ahead, "$")) {
        result.position = position;
        format = ahead;
    }

    result.flags = format.substr(0, format.find_first_not_of("#0- +"));
    format.remove_prefix(result.flags.size());
    result.width = take_count(format).value_or(0);
    if (consume_prefix(format, "."))
        result.precision = take_count(format).value_or(0);
    if (!format.empty()) {
        result.letter = format.front();
        format.remove_prefix(1);
    }
    return result;
}

// Only checked flags and a fixed letter reach the C library's formatter.
template <class Number>
void append_number(uc_stringbuf& out, const conversion& how, std::string_view length, char letter, Number number) {
    out.printf(concat('%', how.flags, "*.*", length, letter).c_str(), how.width, how.precision.value_or(-1), number);
}

// By hand, because the text may contain NUL.
void append_padded(uc_stringbuf& out, const conversion& how, std::string_view text) {
    const size_t padding = std::max(static_cast<size_t>(how.width), text.size()) - text.size();
    const bool left_aligned = how.flags.contains('-');
    out.append(' ', left_aligned ? 0 : padding);
    out.append(text);
    out.append(' ', left_aligned ? padding : 0);
}

void append_integer(uc_stringbuf& out, const conversion& how, const uc_number& integer) {
    const bool decimal = how.letter == 'd' || how.letter == 'i';
    if (integer.is_negative_integer() || (decimal && integer.bits() <= INT64_MAX))
        append_number(out, how, "ll", 'd', static_cast<long long>(integer.to_int64()));
    else
        append_number(out, how, "ll", decimal ? 'u' : how.letter, static_cast<unsigned long long>(integer.bits()));
}

std::string to_json(uc_vm& vm, const uc_value& value, std::optional<int> indent) {
    if (!indent)
        return ucv_to_jsonstring_formatted(&vm, value);
    return ucv_to_jsonstring_formatted(&vm, value, *indent ? ' ' : '\t', static_cast<size_t>(std::max(*indent, 1)));
}

void append_converted(uc_vm& vm, uc_stringbuf& out, const conversion& how, const uc_value& value) {
    if (how.letter == 's') {
        const uc_value text = ucv_to_string_value(&vm, value);
        return append_padded(out, how, uc_text(text).substr(0, static_cast<size_t>(how.precision.value_or(INT_MAX))));
    }
    if (how.letter == 'J')
        return append_padded(out, how, to_json(vm, value, how.precision));

    const uc_number number = uc_number::of(value);
    if (how.letter == 'c')
        append_padded(out, how, std::string(1, static_cast<char>(number.to_int64())));
    else if (std::string_view("eEfFgG").contains(how.letter))
        append_number(out, how, "", how.letter, number.is_nan() ? NAN : number.to_double()); // never "-nan"
    else
        append_integer(out, how, number.to_integer());
}

} // namespace

uc_value lib_sprintf(uc_vm& vm, const uc_args& args) {
    if (!args[0].is_string())
        return {};

    uc_stringbuf out;
    size_t next_argument = 1;
    std::string_view format = uc_text(args[0]);
    for (size_t percent = format.find('%'); percent != std::string_view::npos; percent = format.find('%')) {
        out.append(format.substr(0, percent));
        const char* start = &format[percent];
        format.remove_prefix(percent + 1);

        const conversion how = take_conversion(format);
        if (how.letter == '%')
            out.append('%');
        else if (std::string_view("diouxXceEfFgGsJ").contains(how.letter))
            append_converted(vm, out, how, args[how.position ? static_cast<size_t>(*how.position) : next_argument++]);
        else
            out.append({start, format.data()});
    }
    out.append(format);
    return out.finish();
}

uc_value lib_printf(uc_vm& vm, const uc_args& args) {
    const uc_value text = lib_sprintf(vm, args);
    return text.is_null() || uc_vm_exception_pending(vm) ? uc_null : ucv_uint64_new(write_text(vm.output, text));
}

uc_value lib_print(uc_vm& vm, const uc_args& args) {
    return write_values(vm, args, vm.output);
}

uc_value lib_warn(uc_vm& vm, const uc_args& args) {
    return write_values(vm, args, stderr);
}

} // namespace vx
