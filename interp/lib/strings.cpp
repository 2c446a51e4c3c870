// Functions on the bytes of strings.
#include "interp/lib/functions.h"

namespace vx {
namespace {

constexpr int64_t max_code_point = 0x10ffff;
constexpr uint32_t replacement_character = 0xfffd;

// Changes the case of the letters from `first` to `last`.
uc_value change_case(uc_vm& vm, const uc_value& value, char first, char last) {
    // The two cases of an ASCII letter differ only in this bit, 0x20: 'A' is 0x41 and 'a' is 0x61.
    // Bytes of multi-byte UTF-8 characters lie outside both ranges and stay as they are.
    constexpr char case_bit = 'a' ^ 'A';
    std::string text = ucv_to_string(&vm, value);
    for (char& byte : text) {
        if (byte >= first && byte <= last)
            byte ^= case_bit;
    }
    return ucv_string_new(text);
}

uc_value trimmed(const uc_args& args, bool start, bool end) {
    if (!args[0].is_string() || !(args[1].is_null() || args[1].is_string()))
        return {};
    const std::string_view unwanted = args[1].is_null() ? " \t\r\n" : uc_text(args[1]);

    std::string_view text = uc_text(args[0]);
    // When every byte is unwanted the search gives npos, so the size takes its place and the text
    // becomes empty.
    if (start)
        text.remove_prefix(std::min(text.find_first_not_of(unwanted), text.size()));
    // npos + 1 wraps to 0, so text with nothing to keep becomes empty. For "ab " the last kept
    // byte is at 1, and two bytes remain.
    if (end)
        text = text.substr(0, text.find_last_not_of(unwanted) + 1);
    return ucv_string_new(text);
}

} // namespace

uc_value lib_chr(uc_vm&, const uc_args& args) {
    uc_stringbuf text;
    for (const uc_value& value : args)
        text.append(static_cast<char>(std::clamp<int64_t>(uc_to_int64(value), 0, UINT8_MAX)));
    return text.finish();
}

uc_value lib_ord(uc_vm&, const uc_args& args) {
    const std::string_view text = ucv_string_get(args[0]);
    const uc_number offset = uc_number::of(args[1]);
    // A negative offset counts from the end: -1 in "abc" becomes 2 and gives 99. One that is still
    // negative, such as -4, is refused below.
    const int64_t index = offset.to_int64() + (offset.to_int64() < 0 ? std::ssize(text) : 0);
    if (offset.is_nan() || index < 0 || index >= std::ssize(text))
        return {};
    // Through uint8_t, since char may be signed and bytes from 0x80 up would come out negative.
    return ucv_int64_new(static_cast<uint8_t>(text[static_cast<size_t>(index)]));
}

uc_value lib_uchr(uc_vm&, const uc_args& args) {
    uc_stringbuf text;
    for (const uc_value& value : args) {
        const uc_number number = uc_number::of(value);
        const int64_t code_point = number.to_int64();
        const bool valid = !number.is_nan() && code_point >= 0 && code_point <= max_code_point;
        text.append_utf8(valid ? static_cast<uint32_t>(code_point) : replacement_character);
    }
    return text.finish();
}

uc_value lib_lc(uc_vm& vm, const uc_args& args) {
    return change_case(vm, args[0], 'A', 'Z');
}

uc_value lib_uc(uc_vm& vm, const uc_args& args) {
    return change_case(vm, args[0], 'a', 'z');
}

uc_value lib_trim(uc_vm&, const uc_args& args) {
    return trimmed(args, true, true);
}

uc_value lib_ltrim(uc_vm&, const uc_args& args) {
    return trimmed(args, true, false);
}

uc_value lib_rtrim(uc_vm&, const uc_args& args) {
    return trimmed(args, false, true);
}

uc_value lib_substr(uc_vm&, const uc_args& args) {
    if (!args[0].is_string())
        return {};
    std::string_view text = uc_text(args[0]);
    // The size is read again after the cut, so the end is limited to what is left: 4 once one byte
    // of "hello" is gone.
    text.remove_prefix(uc_clamp_position(args[1], text.size()));
    return ucv_string_new(text.substr(0, uc_clamp_end(args[2], text.size())));
}

uc_value lib_join(uc_vm& vm, const uc_args& args) {
    if (!args[1].is_array())
        return {};
    const uc_value separator = ucv_to_string_value(&vm, args[0]);

    uc_stringbuf text;
    // Three elements get two separators, a single one none.
    for (size_t index = 0; index < ucv_array_length(args[1]); index++) {
        if (index > 0)
            text.append(uc_text(separator));
        ucv_to_stringbuf_formatted(&vm, text, ucv_array_get(args[1], index));
    }
    return text.finish();
}

} // namespace vx
