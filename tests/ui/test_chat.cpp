/*
 * Drives the chat input line through its keyboard and character entry points and checks the text,
 * the typing mode and the completion candidates after each step. The fixture resets the game
 * state, turns sound and network off and opens an empty global line before each test. Keys arrive
 * as plain numbers with an action and a modifier value, and the clipboard is a function that the
 * fixture installs, so no window is needed.
 */
#include "ui/chat.h"

#include "world/gamestate.h"
#include "net/network.h"
#include "audio/sound.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

constexpr int VIEW_SCORE = 13, QUIT = 14, ENTER = 30, BACKSPACE = 31, PASTE = 35;
constexpr int RELEASE = 0, PRESS = 1, REPEAT = 2;

const char* clipboard_text = "";

class Chat : public ::testing::Test {
protected:
    void SetUp() override
    {
        gamestate_reset();
        sound_enabled = false;
        network_connected = false;
        // The source reads clipboard_text at each call, so a test changes the clipboard by
        // assigning the pointer. The text behind it must stay alive until the paste is done.
        chat_set_clipboard_source([] { return clipboard_text; });
        chat_start(TYPING_GLOBAL, "");
    }
    void TearDown() override
    {
        chat_stop();
        chat_set_clipboard_source(nullptr);
    }

    static void type(std::string_view text)
    {
        // The cast keeps bytes above 127 from turning negative where char is signed.
        for (const char c : text)
            chat_input_char(static_cast<unsigned char>(c));
    }

    static void connect_player(uint8_t id, const char* name, uint8_t team)
    {
        players[id].connected = 1;
        players[id].team = team;
        std::strncpy(players[id].name.data(), name, players[id].name.size() - 1);
    }
};

TEST_F(Chat, completion_scores_exact_and_case_blind_prefixes)
{
    connect_player(3, "Deuce", 0);
    std::strcpy(teams[1].name.data(), "Green");
    struct row {
        const char* word;
        const char* expected;  // null: no candidate
    } rows[] = {
        {"/vo", "/votekick"}, {"/VO", "/votekick"}, {"/x", nullptr}, {"deu", "Deuce"},
        {"GR", "Green"},      {"/*d", "/admin"},     {"", nullptr},  {"zzz", nullptr},
    };
    for (const row& r : rows) {
        const auto got = chat_complete(r.word);
        // The streamed *got is evaluated only when the expectation fails, which is when got holds
        // a value.
        if (r.expected)
            EXPECT_EQ(got.value_or("<none>"), r.expected) << r.word;
        else
            EXPECT_FALSE(got.has_value()) << r.word << " gave " << *got;
    }
}

TEST_F(Chat, tab_on_release_completes_the_last_word_unless_it_would_overflow)
{
    type("kick /vo");
    chat_keyboard(VIEW_SCORE, PRESS, 0);
    chat_keyboard(VIEW_SCORE, REPEAT, 0);
    EXPECT_EQ(chat_input(), "kick /vo");
    chat_keyboard(VIEW_SCORE, RELEASE, 0);
    EXPECT_EQ(chat_input(), "kick /votekick");

    chat_start(TYPING_GLOBAL, std::string(118, 'a') + " /vo");  // 122 + 9 reaches the limit
    chat_keyboard(VIEW_SCORE, RELEASE, 0);
    // The 118 letters and the space put the last word at index 119.
    EXPECT_EQ(chat_input().substr(119), "/vo");

    chat_start(TYPING_GLOBAL, "/x");
    chat_keyboard(VIEW_SCORE, RELEASE, 0);
    EXPECT_EQ(chat_input(), "/x");
}

TEST_F(Chat, input_holds_128_characters_from_typing_and_from_the_clipboard)
{
    type(std::string(130, 'q'));
    EXPECT_EQ(chat_input(), std::string(128, 'q'));

    chat_start(TYPING_TEAM, "");
    type(std::string(120, 'w'));
    const std::string pasted(20, 'p');
    clipboard_text = pasted.c_str();
    chat_keyboard(PASTE, RELEASE, 0);
    EXPECT_EQ(chat_input().size(), 120u) << "V without Control is an ordinary key";
    chat_keyboard(PASTE, RELEASE, 1);
    // The 20 pasted characters meet 8 free places (128 - 120), so the paste is cut to fit and not
    // refused.
    EXPECT_EQ(chat_input(), std::string(120, 'w') + std::string(8, 'p'));
    // The string behind the pointer is local to this test.
    clipboard_text = "";
}

TEST_F(Chat, backspace_deletes_on_repeat_and_release_but_not_on_press)
{
    type("abcde");
    chat_keyboard(BACKSPACE, PRESS, 0);
    EXPECT_EQ(chat_input(), "abcde");
    chat_keyboard(BACKSPACE, REPEAT, 0);
    chat_keyboard(BACKSPACE, REPEAT, 0);
    chat_keyboard(BACKSPACE, RELEASE, 0);
    EXPECT_EQ(chat_input(), "ab");
    // Two letters are left for four deletions, so the last two hit an empty line.
    for (int i = 0; i < 4; i++)
        chat_keyboard(BACKSPACE, RELEASE, 0);
    EXPECT_EQ(chat_input(), "");
}

TEST_F(Chat, enter_and_escape_leave_typing_and_characters_then_go_nowhere)
{
    type("hello");
    chat_keyboard(ENTER, PRESS, 0);
    EXPECT_EQ(chat_typing, TYPING_GLOBAL);
    chat_keyboard(ENTER, RELEASE, 0);
    EXPECT_EQ(chat_typing, TYPING_OFF) << "not connected: the text is dropped";
    type("x");
    // The closed line keeps its text, which shows that the x was not appended.
    EXPECT_EQ(chat_input(), "hello");

    chat_start(TYPING_TEAM, "/");
    EXPECT_EQ(chat_input(), "/");
    chat_keyboard(QUIT, RELEASE, 0);
    EXPECT_EQ(chat_typing, TYPING_OFF);
}

}  // namespace
