/*
 * Tests the binary records, the named messages built on them, and their conversion from and to
 * JSON. Most tests fill a blob_buf, by single calls or through from_json, and then look members
 * up, parse them into slots or print them with json_of. Besides the plain round trip they cover
 * what has to be refused: full buffers, truncated or altered bytes, unsound members and nesting
 * without end.
 */
#include "core/blobmsg_json.h"
#include "core/tests/record_exercise.h"

#include <cfloat>
#include <gmock/gmock.h>

namespace vx {
namespace {

blob_buf from_json(zstring_view text) {
    blob_buf buf;
    EXPECT_TRUE(blobmsg_add_json_from_string(buf, text));
    return buf;
}

// "(nothing)" stands for a refusal to format, so that a test can compare it like any other output.
std::string json_of(const blob_buf& buf, int indent = json_compact) {
    return blobmsg_format_json(buf.head(), true, indent).value_or("(nothing)");
}

// The open arrays are kept in a vector and closed from the innermost out, so even a depth of
// 100'000 takes no recursion here.
blob_buf nested_arrays(unsigned depth) {
    blob_buf buf;
    std::vector<blob_cookie> open;
    while (open.size() < depth)
        open.push_back(blobmsg_open_nested(buf, "a", true));
    for (; !open.empty(); open.pop_back())
        blob_nest_end(buf, open.back());
    return buf;
}

// The 16-bit record with id 0 fails the INT32 rule and does not displace the 2 before it. The
// record with id 2 is turned down by its validate function, and id 9 has no slot, which leaves two
// filled slots.
TEST(blob, parsing_applies_the_rules_and_the_last_of_an_id_wins) {
    blob_buf buf;
    blob_put_u32(buf, 0, 1);
    blob_put_u32(buf, 0, 2);
    blob_put_u16(buf, 0, 3);
    blob_put_string(buf, 1, "fits");
    blob_put_string(buf, 1, "x");
    blob_put_string(buf, 1, "much too long");
    blob_put_u8(buf, 2, 0);
    blob_put_u8(buf, 9, 1);

    // The string bounds of 8 and 12 count the 4-byte header and the NUL: "fits" takes 4 + 4 + 1 =
    // 9, "x" only 6 and "much too long" 18.
    constexpr blob_attr_rule rules[] = {
        {BLOB_ATTR_INT32},
        {BLOB_ATTR_STRING, 8, 12},
        {.validate = [](const blob_attr_rule&, blob_attr record) { return blob_get_u8(record) != 0; }},
    };
    std::array<blob_attr, 3> slots;
    EXPECT_EQ(blob_parse_untrusted(buf.bytes(), slots, rules), 2);
    EXPECT_EQ(blob_get_u32(slots[0]), 2U);
    EXPECT_EQ(blob_get_string(slots[1]), "fits");
    // One byte short, the outer record no longer fits its bytes. Nothing is parsed, and the slots
    // of the earlier call are emptied.
    EXPECT_EQ(blob_parse_untrusted(buf.bytes().first(buf.bytes().size() - 1), slots, rules), 0);
    EXPECT_FALSE(slots[0]);
}

TEST(blob, a_full_buffer_refuses_and_keeps_what_it_has) {
    // Leaves about 100 bytes for the headers and one small member. The refused additions below are
    // each larger than that, while the last integer still fits.
    const std::string large(blob_max_length - 100, 'x');
    blob_buf buf;
    {
        const auto table = blobmsg_table(buf, "t");
        EXPECT_EQ(blobmsg_add_string(buf, "large", large), 0);
        EXPECT_FALSE(buf.overflowed());
        EXPECT_EQ(blobmsg_add_string(buf, "more", large), -1);
        // A size this large would wrap around if a header were simply added to it.
        EXPECT_FALSE(blob_new(buf, 1, SIZE_MAX));
        EXPECT_FALSE(blobmsg_array(buf, std::string(200, 'n')));
        EXPECT_FALSE(blobmsg_add_json_from_string(buf, concat("{\"j\":\"", large.substr(0, 200), "\"}")));
        EXPECT_EQ(blobmsg_add_u32(buf, "last", 7), 0);
    }
    // The overflow mark stays set although a later addition succeeded.
    EXPECT_TRUE(buf.overflowed());
    const blob_attr table = blobmsg_find(buf.head(), "t");
    // Two members, "large" and "last": the refused ones left no trace in the table.
    EXPECT_EQ(blobmsg_check_array(table, BLOBMSG_TYPE_UNSPEC), 2);
    // Compared outside EXPECT_EQ, so that a failure does not print the whole text.
    EXPECT_TRUE(blobmsg_get_string(blobmsg_find(table, "large")) == large);
}

TEST(blob, a_reused_buffer_keeps_its_memory_and_leaks_no_old_bytes) {
    const char* document = R"({"a":"b","cd":[true]})";
    blob_buf buf;
    // Fills the memory with 'x', which would show up in the padding of the shorter document if
    // padding were not cleared. The comparison with a fresh buffer covers those bytes too.
    blobmsg_add_string(buf, "old", std::string(1000, 'x'));
    const uint8_t* memory = buf.bytes().data();

    blob_buf_init(buf);
    ASSERT_TRUE(blobmsg_add_json_from_string(buf, document));
    EXPECT_EQ(buf.bytes().data(), memory);
    EXPECT_EQ(to_hex(buf.bytes()), to_hex(from_json(document).bytes()));
}

TEST(blobmsg, a_string_written_in_place_equals_one_that_was_added) {
    const std::string text(700, 'y');
    blob_buf built;
    // The first 10 characters are written before the buffer grows and not again afterwards, so the
    // growth has to preserve them.
    std::ranges::fill(blobmsg_alloc_string_buffer(built, "first", 10), 'y');
    const std::span<char> room = blobmsg_realloc_string_buffer(built, 5000);
    std::ranges::fill(room.subspan(10), 'y');
    // The NUL sets the final length: of the 5000 characters of room, 700 are kept.
    room[text.size()] = 0;
    blobmsg_add_string_buffer(built);
    EXPECT_EQ(blobmsg_printf(built, "second", "%d-%s", 12, "ab"), 5);

    blob_buf added;
    blobmsg_add_string(added, "first", text);
    blobmsg_add_string(added, "second", "12-ab");
    EXPECT_TRUE(blob_attr_equal(built.head(), added.head()));
}

TEST(blobmsg, acceptance) {
    const struct {
        const char* hex;
        bool sound;
        // Whether the record also passes when a name is required. It follows `sound` unless a row
        // says otherwise, as the two rows without a usable name do.
        bool named = sound;
    } cases[] = {
        {"8300000a000161007800", true},
        {"8300000a000161007878", false},                    // a string without its NUL
        {"8300000a000161787800", false},                    // a name without its NUL
        {"8300000a000961007800", false},                    // a name longer than the record
        {"8300000c000161007800", false},                    // a record longer than the bytes
        {"8500000b00016100000001", false},                  // an int32 of 3 bytes
        {"8700000a000161000100", false},                    // a bool of 2
        {"8800001400016100000000000000000000000000", true}, // a double of 12
        {"8900000800016100", false},                        // no such type
        {"870000090000000001", true, false},                // the empty name
        {"0700000501", true, false},                        // no name header
        {"80000005ff", false},
    };
    for (const auto& [hex, sound, named] : cases) {
        EXPECT_EQ(blobmsg_check_attr_len(*from_hex(hex), false), sound) << hex;
        EXPECT_EQ(blobmsg_check_attr_len(*from_hex(hex), true), named) << hex;
    }
}

// The expected 2 is the number of elements. The table fails for its member with the empty name,
// and "s" because it is no container at all.
TEST(blobmsg, a_list_needs_children_of_one_type_and_a_table_needs_names) {
    const blob_buf buf = from_json(R"({"a":["x","y"],"t":{"":1},"s":"x"})");
    EXPECT_EQ(blobmsg_check_array(blobmsg_find(buf.head(), "a"), BLOBMSG_TYPE_STRING), 2);
    EXPECT_EQ(blobmsg_check_array(blobmsg_find(buf.head(), "a"), BLOBMSG_TYPE_INT32), -1);
    EXPECT_EQ(blobmsg_check_array(blobmsg_find(buf.head(), "t"), BLOBMSG_TYPE_UNSPEC), -1);
    EXPECT_EQ(blobmsg_check_array(blobmsg_find(buf.head(), "s"), BLOBMSG_TYPE_UNSPEC), -1);
}

TEST(blobmsg, the_first_member_of_a_name_and_fitting_type_wins) {
    blob_buf buf;
    blobmsg_add_string(buf, "x", "text");
    blobmsg_add_u16(buf, "x", 0xfffe);
    blobmsg_add_u32(buf, "x", 2);
    blobmsg_add_bool(buf, "flag", true);

    // Several entries may ask for one name, and each takes the first member that suits it. The
    // second entry passes over the text and takes the 16-bit 0xfffe, which is 65534 - 65536 = -2
    // when read as signed. A bool satisfies the integer cast but not INT32.
    constexpr blobmsg_policy_entry policy[] = {
        {"x"}, {"x", BLOBMSG_CAST_INT64}, {"flag", BLOBMSG_CAST_INT64}, {"flag", BLOBMSG_TYPE_INT32}};
    auto slots = blobmsg_fields(policy, buf.head());
    EXPECT_EQ(blobmsg_get_string(slots[0]), "text");
    EXPECT_EQ(blobmsg_cast_s64(slots[1]), -2);
    EXPECT_EQ(blobmsg_cast_u64(slots[2]), 1U);
    EXPECT_FALSE(slots[3]);

    // Empty input is an error of its own, and it also clears the slots that were filled before.
    EXPECT_EQ(blobmsg_parse(policy, slots, {}), -EINVAL);
    EXPECT_FALSE(slots[0]);
    // An INT32 of three bytes makes the whole parse fail, although no entry asks for its name.
    blobmsg_add_field(buf, BLOBMSG_TYPE_INT32, "short", bytes_of("abc"));
    EXPECT_EQ(blobmsg_parse(policy, slots, blobmsg_data(buf.head())), -1);
}

// Entries are served in order and the search does not go back: the first passes over 1 and takes
// "x", the second passes over "y" and takes 2. The 3 is left over.
TEST(blobmsg, array_parsing_skips_elements_of_other_types) {
    const blob_buf buf = from_json(R"({"a":[1,"x","y",2,3]})");
    constexpr blobmsg_policy_entry policy[] = {{{}, BLOBMSG_TYPE_STRING}, {{}, BLOBMSG_TYPE_INT32}};
    std::array<blob_attr, 2> slots;
    EXPECT_EQ(blobmsg_parse_array(policy, slots, blobmsg_data(blobmsg_find(buf.head(), "a"))), 0);
    EXPECT_EQ(blobmsg_get_string(slots[0]), "x");
    EXPECT_EQ(blobmsg_get_u32(slots[1]), 2U);
}

// There is nothing to compare here: the test passes when the readers get through every variant.
TEST(blobmsg, no_truncation_or_mutation_is_read_out_of_bounds) {
    const blob_buf buf = from_json(R"({"s":"text","i":5000000000,"t":{"a":[1.5,null,"x"],"b":true}})");
    const byte_view sound = buf.bytes();
    for (size_t position = 0; position < sound.size(); ++position) {
        byte_vector cut(sound.begin(), sound.begin() + static_cast<ptrdiff_t>(position));
        exercise_record_readers(cut);
        // The first pass meets an outer length larger than the bytes. With the length corrected,
        // the readers get past that check and meet the member that was cut instead. Shorter cuts
        // have no room for the length.
        if (position >= blob_header_size)
            blob_set_raw_len(cut, position);
        exercise_record_readers(cut);

        for (const uint8_t value : {0x00, 0x01, 0x05, 0x7f, 0x82, 0xff}) {
            byte_vector mutated(sound.begin(), sound.end());
            mutated[position] = value;
            exercise_record_readers(mutated);
        }
    }
}

TEST(blobmsg_json, layout) {
    const blob_buf buf = from_json(R"({"a":1,"c":1.5,"f":[null,"\u0001\f/"],"t":{}})");
    EXPECT_EQ(json_of(buf), R"({"a":1,"c":1.500000,"f":[null,"\u0001\u000c/"],"t":{}})");
    // Indent 0 selects the layout with line breaks. An empty table still gets a line of its own,
    // with only tabs on it.
    EXPECT_EQ(json_of(from_json(R"({"a":1,"t":{}})"), 0), "{\n\t\"a\": 1,\n\t\"t\": {\n\t\t\n\t}\n}");
    EXPECT_EQ(blobmsg_format_json(blobmsg_find(buf.head(), "a"), false), R"("a":1)");
    EXPECT_EQ(blobmsg_format_json_value(blobmsg_find(buf.head(), "a")), "1");

    // Indentation stops growing at 16 tabs, though the arrays go 20 deep.
    const std::string deep = json_of(nested_arrays(20), 0);
    EXPECT_TRUE(deep.contains(std::string(16, '\t')));
    EXPECT_FALSE(deep.contains(std::string(17, '\t')));
}

TEST(blobmsg_json, the_output_is_whole_json_or_nothing) {
    blob_buf buf;
    // The string lacks its NUL and the INT64 below has no bytes. Both are left out, without a
    // stray comma around the double.
    blobmsg_add_field(buf, BLOBMSG_TYPE_STRING, "unsound", bytes_of("abc"));
    blobmsg_add_double(buf, "d", -DBL_MAX);
    blobmsg_add_field(buf, BLOBMSG_TYPE_INT64, "unsound", {});
    // The largest double has 309 digits before the point: the 17 and 307 more.
    EXPECT_THAT(json_of(buf), testing::MatchesRegex(R"(\{"d":-17[0-9]{307}\.000000\})"));
    EXPECT_EQ(json_of(nested_arrays(100'000)), "(nothing)");
}

TEST(blobmsg_json, the_hook_replaces_a_value_verbatim) {
    // Returning nullopt leaves a value to the usual formatting. A returned text goes in unquoted,
    // so the hook itself answers for valid JSON.
    const auto hide = [](blob_attr record) {
        return blobmsg_name(record) == "t" ? std::optional<std::string>{"<hidden>"} : std::nullopt;
    };
    EXPECT_EQ(blobmsg_format_json_with_cb(from_json(R"({"t":{"x":1},"u":2})").head(), true, hide),
              R"({"t":<hidden>,"u":2})");
}

TEST(blobmsg_json, only_an_object_is_accepted) {
    for (const char* text : {"[1]", "3", "null", "", "{\"a\":"}) {
        blob_buf buf;
        EXPECT_FALSE(blobmsg_add_json_from_string(buf, text)) << text;
        // The last input breaks off after a member name, and that must not leave a half-built
        // member either.
        EXPECT_TRUE(buf.head().children().empty());
    }
}

} // namespace
} // namespace vx
