/*
 * Keeps one editable line of text in slot 0 of the main chat channel, completes its last word and
 * sends it as a chat packet. chat_start opens the line, chat_input_char and chat_keyboard edit it,
 * and sending or quitting ends in chat_stop, which changes only the mode and leaves the text in
 * the slot. The length is not stored but found with strlen, so each writer here must leave a NUL
 * at index CHAT_INPUT_MAX or below.
 */
#include "ui/chat.h"

#include "world/gamestate.h"
#include "base/keybindings.h"
#include "net/network.h"
#include "protocol/packets.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <vector>

int chat_typing = TYPING_OFF;

namespace {

constexpr int ACTION_PRESS = 1;
constexpr int ACTION_RELEASE = 0;

// The order decides between equal scores, because the first one wins: "/s" scores 4 on both
// "/squad" and "/streak" and completes to "/squad".
constexpr std::array<std::string_view, 12> SERVER_COMMANDS = {
    "/help", "/medkit", "/squad", "/votekick", "/login", "/airstrike",
    "/streak", "/ratio", "/intel", "/time", "/admin", "/ping",
};

chat_clipboard_source clipboard_source = nullptr;

// The input line is slot 0 of the main chat, where the HUD draws it from.
auto& input_buffer()
{
    return text_channel[CHANNEL_CHAT][0].text;
}

std::size_t input_length()
{
    return std::strlen(input_buffer().data());
}

// Text beyond CHAT_INPUT_MAX is cut off. The source must not point into the input line itself,
// since memcpy does not allow overlap; complete_input therefore builds its result in a separate
// string.
void input_set(std::string_view text)
{
    auto& buffer = input_buffer();
    const std::size_t n = std::min(text.size(), CHAT_INPUT_MAX);
    std::memcpy(buffer.data(), text.data(), n);
    buffer[n] = '\0';
}

// Appends as much as fits within the input limit.
void input_append(std::string_view text)
{
    const std::size_t length = input_length();
    // The subtraction is unsigned and relies on the length staying within the limit; a full line
    // gives 0 and appends nothing.
    const std::size_t n = std::min(text.size(), CHAT_INPUT_MAX - length);
    std::memcpy(input_buffer().data() + length, text.data(), n);
    input_buffer()[length + n] = '\0';
}

// Exact characters score 2, a case-insensitive match or a "*" in the word 1; the first
// mismatch makes the whole candidate worthless.
int completion_score(std::string_view candidate, std::string_view word)
{
    // Only the shared length is compared: "/ME" against "/medkit" scores 2 + 1 + 1 = 4, and an
    // empty word scores 0.
    int score = 0;
    for (std::size_t j = 0; j < candidate.size() && j < word.size(); j++) {
        const unsigned char c = candidate[j], w = word[j];
        if (c == w)
            score += 2;
        else if (w == '*' || std::tolower(c) == std::tolower(w))
            score += 1;
        else
            return 0;
    }
    return score;
}

void complete_input()
{
    const std::string_view input = chat_input();
    const std::size_t space = input.rfind(' ');
    // In "hi /me" the space is at 2, so the word starts at 3 and "/medkit" turns the line into "hi
    // /medkit".
    const std::size_t word_start = space == std::string_view::npos ? 0 : space + 1;
    const std::optional<std::string> candidate = chat_complete(input.substr(word_start));
    // The sum still counts the word being replaced, so it is an upper bound and input_set never
    // cuts a candidate short.
    if (!candidate || input.size() + candidate->size() >= CHAT_INPUT_MAX)
        return;
    std::string completed(input.substr(0, word_start));
    completed += *candidate;
    input_set(completed);
}

void send_input()
{
    if (input_length() > 0 && network_connected)
        network_send_message(packet_chat{
            .player = local_player_id,
            .type = static_cast<uint8_t>(chat_typing == TYPING_TEAM ? CHAT_TEAM : CHAT_GLOBAL),
            .text = std::string(chat_input()),
        });
    // Must come after the packet is built, whose type is read from chat_typing. An empty or
    // unsendable line is closed as well.
    chat_stop();
}

}  // namespace

void chat_start(int mode, std::string_view prefill)
{
    chat_typing = mode;
    input_set(prefill);
}

void chat_stop()
{
    chat_typing = TYPING_OFF;
}

std::string_view chat_input()
{
    return {input_buffer().data(), input_length()};
}

void chat_keyboard(int binding, int action, int ctrl)
{
    if (action == ACTION_PRESS)
        return;
    switch (binding) {
    case BINDING_VIEW_SCORE:
        // Release only, so the repeats of a held key do not complete again.
        if (action == ACTION_RELEASE && input_length() > 0)
            complete_input();
        break;
    case BINDING_PASTE:
        if (ctrl && clipboard_source)
            if (const char* text = clipboard_source())
                input_append(text);
        break;
    case BINDING_ENTER:
        send_input();
        break;
    case BINDING_QUIT:
        chat_stop();
        break;
    case BINDING_BACKSPACE:
        if (const std::size_t length = input_length(); length > 0)
            input_buffer()[length - 1] = '\0';
        break;
    default:
        break;
    }
}

void chat_input_char(unsigned codepoint)
{
    if (chat_typing == TYPING_OFF || input_length() >= CHAT_INPUT_MAX)
        return;
    const char byte = static_cast<char>(codepoint & 0xFF);
    input_append(std::string_view(&byte, 1));
}

std::optional<std::string> chat_complete(std::string_view word)
{
    struct scored {
        std::string_view text;
        int score;
    };
    std::vector<scored> candidates;
    const auto consider = [&](std::string_view text) { candidates.push_back({text, completion_score(text, word)}); };
    for (const player_record& p : players)
        if (p.connected)
            consider(p.name.data());
    for (const team_record& t : teams)
        consider(t.name.data());
    for (const std::string_view command : SERVER_COMMANDS)
        consider(command);

    const auto best = std::max_element(candidates.begin(), candidates.end(),
                                       [](const scored& a, const scored& b) { return a.score < b.score; });
    // The commands are candidates on each call, so best always points at an element. A score of 0
    // means that nothing matched.
    if (best->text.empty() || best->score <= 0)
        return std::nullopt;
    return std::string(best->text);
}

void chat_add_all(std::vector<chat_line_request>& lines)
{
    for (const chat_line_request& line : lines)
        chat_add_at(line.channel, line.color, line.text, line.time);
    lines.clear();
}

void chat_set_clipboard_source(chat_clipboard_source source)
{
    clipboard_source = source;
}
