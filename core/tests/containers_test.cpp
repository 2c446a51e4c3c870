/*
 * Tests the intrusive containers, whose elements carry their own links, along with the key-value
 * store and the grouped allocation. The list tests change or destroy the list while it is being
 * walked. The tree is compared step by step with a multimap that owns its elements, and the vlist
 * tests write each update callback to a log and compare the text.
 */
#include "core/avl.h"
#include "core/calloc_a.h"
#include "core/kvlist.h"
#include "core/safe_list.h"
#include "core/vlist.h"

#include <cmath>
#include <gmock/gmock.h>
#include <random>

namespace vx {
namespace {

struct observer : safe_list_node<> {
    char name = 0;
};

class safe_list_walk : public testing::Test {
protected:
    safe_list_walk() {
        for (const char name : {'a', 'b', 'c', 'd'})
            add(name);
    }

    void add(char name) {
        observers[name].name = name;
        safe_list_add(observers[name], *list);
    }

    // The names in the order of their visits.
    std::string walk(function_ref<void(char)> action) {
        std::string visited;
        // The name is copied into `visited` before the action runs, since the action may destroy
        // the element. The lambda returns nothing, so a walk does not stop early.
        safe_list_for_each(*list, [&](const observer& element) { action(visited.append(1, element.name).back()); });
        return visited;
    }

    // Owns the elements. Erasing one destroys it, which also takes it out of the list.
    std::map<char, observer> observers;
    // Held by pointer so that a test can destroy the list in the middle of a walk.
    std::unique_ptr<safe_list<observer>> list = std::make_unique<safe_list<observer>>();
};

// 'b' is erased before its turn and is not visited; 'e' is added during the visit to 'd', the last
// element, and still is.
TEST_F(safe_list_walk, follows_deletions_and_additions) {
    const std::string visited = walk([&](char name) {
        observers.erase(name);
        if (name == 'a')
            observers.erase('b');
        if (name == 'd')
            add('e');
    });
    EXPECT_EQ(visited, "acde");
    EXPECT_TRUE(list->empty());
}

// The inner walk erases 'b' while the outer one stands at 'a', so both have to skip it. A nonzero
// result ends a walk and is handed back, here the 5 for 'c'.
TEST_F(safe_list_walk, nests_and_stops_at_a_result) {
    std::string inner;
    const std::string outer = walk([&](char name) {
        if (name == 'a')
            inner = walk([&](char) { observers.erase('b'); });
    });
    EXPECT_EQ(inner, "acd");
    EXPECT_EQ(outer, "acd");
    EXPECT_EQ(safe_list_for_each(*list, [](const observer& element) { return element.name == 'c' ? 5 : 0; }), 5);
}

TEST_F(safe_list_walk, ends_when_the_list_is_destroyed) {
    EXPECT_EQ(walk([&](char) { list.reset(); }), "a");
}

struct item : vlist_entry {
    explicit item(int new_key, char new_mark = 0) : key{new_key}, mark{new_mark} {}

    int key;
    // Tells elements with the same key apart in the log.
    char mark;
};

TEST(avl, agrees_with_a_multimap_and_stays_balanced) {
    avl_index<item, &item::key> tree{avl_duplicates::allowed};
    std::multimap<int, item> model;
    // The tree links the very items stored in the multimap, whose addresses stay put, so results
    // can be compared as pointers.
    const auto element = [&](auto position) { return position == model.end() ? nullptr : &position->second; };

    std::mt19937 random{1};
    for (int step = 0; step < 6000; ++step) {
        // The first 1000 steps insert rising keys, each twice (0, 0, 1, 1 and so on), the order
        // that would degrade an unbalanced tree to a list. Later keys are random, and about half
        // of those steps erase instead.
        const int key = static_cast<int>(step < 1000 ? step / 2 : random() % 600);
        if (const auto victim = model.lower_bound(key); step > 1000 && victim != model.end() && random() % 2)
            model.erase(victim);
        else
            ASSERT_EQ(avl_insert(tree, model.emplace(key, key)->second), 0);

        // From -10 to 609, which reaches past both ends of the keys 0 to 599.
        const int sought = static_cast<int>(random() % 620) - 10;
        const auto above = model.upper_bound(sought);
        // Among equal keys, find and greaterequal give the one inserted first, lessequal the one
        // inserted last.
        ASSERT_EQ(avl_find(tree, sought), model.contains(sought) ? element(model.lower_bound(sought)) : nullptr);
        ASSERT_EQ(avl_find_greaterequal(tree, sought), element(model.lower_bound(sought)));
        ASSERT_EQ(avl_find_lessequal(tree, sought), above == model.begin() ? nullptr : element(std::prev(above)));
        // An AVL tree of n elements is at most about 1.44 * log2(n + 2) high.
        ASSERT_LE(tree.height(), 1.45 * std::log2(model.size() + 2));
    }

    auto expected = model.begin();
    for (item& actual : tree) {
        ASSERT_EQ(&actual, element(expected++));
        // The loop has to survive the removal of the element it stands on.
        avl_delete(tree, actual);
    }
    EXPECT_EQ(expected, model.end());
    EXPECT_TRUE(tree.empty());
}

TEST(avl, refuses_a_duplicate) {
    item first{1};
    item second{1};
    avl_index<item, &item::key> tree;
    EXPECT_EQ(avl_insert(tree, first), 0);
    EXPECT_EQ(avl_insert(tree, second), -1);
    EXPECT_FALSE(second.list_node<avl_tree>::linked());
}

class vlist_reload : public testing::Test {
protected:
    // Logs the new mark, then the old one, with '-' for none: "a-" is an addition, "Aa" a
    // replacement and "-a" a removal.
    void on_update(item* added, item* old) { log.append({added ? added->mark : '-', old ? old->mark : '-', ' '}); }
    void add(int key, char mark) { vlist_add(list, std::make_unique<item>(key, mark)); }

    std::string log;
    vlist<item, &item::key> list{bind<&vlist_reload::on_update>(this)};
};

TEST_F(vlist_reload, reports_what_came_changed_and_went) {
    add(1, 'a');
    add(2, 'b');
    add(3, 'c');
    // A permanent element outlasts vlist_flush without being added again, but not vlist_flush_all.
    list.find(3)->version = vlist_permanent;

    vlist_update(list);
    add(1, 'A');
    vlist_flush(list);
    EXPECT_EQ(std::exchange(log, ""), "a- b- c- Aa -b ");

    vlist_flush_all(list);
    EXPECT_EQ(log, "-A -c ");
    EXPECT_TRUE(list.empty());

    // What is added after a full flush is not permanent.
    vlist_update(list);
    add(4, 'd');
    vlist_update(list);
    vlist_flush(list);
    EXPECT_TRUE(list.empty());
}

TEST_F(vlist_reload, keep_old_and_no_delete_keep_the_first_element) {
    list.keep_old = true;
    add(1, 'a');
    vlist_update(list);
    // With keep_old the callback still gets both elements, but 'a' stays in the list. It also
    // counts as renewed, as the flush that follows reports nothing.
    add(1, 'A');
    vlist_flush(list);

    // With no_delete the removal is reported, yet the element can still be found.
    list.no_delete = true;
    vlist_flush_all(list);
    EXPECT_EQ(log, "a- Aa -a ");
    EXPECT_EQ(list.find(1)->mark, 'a');
}

TEST(kvlist, an_entry_may_be_replaced_with_part_of_itself) {
    kvlist<std::string> store;
    kvlist_set(store, std::string(40, 'k'), std::string(40, 'v'));
    // Both arguments point into the entry being replaced, so they have to be copied before it is
    // released. The value is the last 2 of its 40 characters.
    kvlist_set(store, store.begin()->first, store.begin()->second.c_str() + 38);
    EXPECT_THAT(store, testing::ElementsAre(testing::Pair(std::string(40, 'k'), "vv")));
    EXPECT_TRUE(kvlist_delete(store, store.begin()->first));
    EXPECT_EQ(kvlist_get(store, "k"), nullptr);
}

TEST(calloc_a, aligns_each_part_to_four) {
    // 5 is rounded up to 8 and 3 to 4, which makes 12 bytes, with the second part at offset 8.
    const auto group = __calloc_a(5, 3);
    EXPECT_EQ(group.size, 12U);
    EXPECT_EQ(group.parts[1].data(), group.memory.get() + 8);
}

} // namespace
} // namespace vx
