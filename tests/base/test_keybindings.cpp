/*
 * Checks the table of key bindings: its order, which keys and ids share records, what the lookups
 * return and where long texts are cut. The table is one global, so each test starts by filling it
 * with key_bindings_create. keys_of and ids_on scan it in opposite directions, because a key can
 * serve several ids and an id can have several keys.
 */
#include "base/keybindings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>

namespace {

// A set makes the result independent of the table's order; an id without a binding gives an empty
// one.
std::set<int> keys_of(int id)
{
    std::set<int> keys;
    for (const key_binding& b : key_bindings)
        if (b.id == id)
            keys.insert(b.key);
    return keys;
}

std::set<int> ids_on(int key)
{
    std::set<int> ids;
    for (const key_binding& b : key_bindings)
        if (b.key == key)
            ids.insert(b.id);
    return ids;
}

TEST(KeyBindings, table_holds_every_binding_sorted_by_category_then_display)
{
    key_bindings_create();
    // The second call must replace the records rather than append to them: the count stays at 53.
    key_bindings_create();
    ASSERT_EQ(key_bindings.size(), 53u);
    for (std::size_t i = 1; i < key_bindings.size(); ++i) {
        const key_binding& a = key_bindings[i - 1];
        const key_binding& b = key_bindings[i];
        const int order = std::strcmp(a.category, b.category);
        // Category decides first and display only breaks a tie; two records equal in both may
        // stand in either order.
        EXPECT_TRUE(order < 0 || (order == 0 && std::strcmp(a.display, b.display) <= 0))
            << a.display << " before " << b.display;
    }
    // The fixed bindings have no category and so come first.
    EXPECT_STREQ(key_bindings[0].name, "");
    // Indexes 13 and 14 are the two sides of the border, which puts the fixed bindings at 0 to 13.
    EXPECT_STREQ(key_bindings[13].name, "");
    EXPECT_STREQ(key_bindings[14].name, "cube_color_down");
}

TEST(KeyBindings, shared_keys_and_shared_ids)
{
    key_bindings_create();
    const struct {
        int key;
        std::set<int> ids;
    } by_key[] = {
        {340, {7, 42}},  // left shift: sprint and the UI's shift
        {'V', {5, 35}},  // sneak and the paste key
        {'1', {18, 44}},
        {'Y', {15}},
        {'Z', {15}},
        {294, {37}},  // F5
        {'X', {}},
    };
    // Whole sets are compared, so an unexpected extra id fails just as a missing one does.
    for (const auto& c : by_key)
        EXPECT_EQ(ids_on(c.key), c.ids) << c.key;
    EXPECT_EQ(keys_of(15), (std::set<int>{'Y', 'Z'}));
}

TEST(KeyBindings, finders_return_the_first_record_and_never_a_fixed_binding_by_name)
{
    key_bindings_create();
    const key_binding* jump = key_binding_find_name("jump");
    ASSERT_NE(jump, nullptr);
    EXPECT_EQ(jump->id, 8);
    EXPECT_EQ(jump->key, 32);
    EXPECT_EQ(jump->default_key, 32);
    EXPECT_STREQ(jump->display, "Jump");
    EXPECT_STREQ(jump->category, "Movement");
    // This compares addresses: both finders must give the same record of the table, not an equal
    // copy.
    EXPECT_EQ(key_binding_find(8), jump);

    for (const char* name : {"view_map", "hide_hud", "network_stats"})
        EXPECT_EQ(key_binding_find_name(name)->toggle, 1) << name;
    EXPECT_EQ(key_binding_find_name("view_score")->toggle, 0);

    // Fixed bindings carry an empty name, so a plain comparison would find the first of them here.
    EXPECT_EQ(key_binding_find_name(""), nullptr);
    // "Jump" is the display text; the name is "jump", and case counts.
    EXPECT_EQ(key_binding_find_name("Jump"), nullptr);
    EXPECT_EQ(key_binding_find(0), nullptr);
}

TEST(KeyBindings, add_cuts_texts_to_23_characters)
{
    key_bindings_create();
    const std::string long_text(30, 'n');
    key_binding_add(50, 65, long_text, 1, long_text, long_text);
    const key_binding& b = key_bindings[key_bindings.size() - 1];
    // Reading the field as a C string also shows that its terminator is at index 23.
    EXPECT_EQ(std::string(b.name), std::string(23, 'n'));
    EXPECT_EQ(std::string(b.display), std::string(23, 'n'));
    EXPECT_EQ(std::string(b.category), std::string(23, 'n'));
    EXPECT_EQ(b.key, 65);
    EXPECT_EQ(b.default_key, 65);
    // Drops the added record, since the table outlives this test.
    key_bindings_create();
}

} // namespace
