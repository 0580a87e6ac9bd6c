/*
 * Sorts each received message by its type into one of three places: the disconnect reason, the
 * timed centre message or the chat channel. Chat lines get their colour and sender prefix from the
 * player table as it stands on arrival, so later changes of name or team do not alter them.
 */
#include "chat.h"

#include <string>

#include "gamestate.h"
#include "handlers.h"
#include "network.h"
#include "sound.h"

namespace {

constexpr float CHAT_CENTRE_SECONDS = 5.0f;

// "name (team): " for a connected sender, ": " otherwise; nothing for system and unknown types.
std::string line_prefix(uint8_t player, uint8_t type)
{
    if (type != CHAT_GLOBAL && type != CHAT_TEAM)
        return {};
    // The id indexes the table directly, so it must be a valid slot for global and team messages.
    const player_record& p = players[player];
    if (!p.connected)
        return ": ";
    return std::string(p.name.data()) + " (" + std::string(team_name(p.team)) + "): ";
}

// A team line from a sender who is not connected takes the colour of the local player's team.
uint32_t line_color(uint8_t player, uint8_t type)
{
    // Spectators' team chat is black: handlers_team_text_color gives 0 for them.
    if (type == CHAT_TEAM)
        return handlers_team_text_color(players[player].connected ? players[player].team : players[local_player_id].team);
    return type == CHAT_SYSTEM ? TEXT_RED : TEXT_WHITE;
}

}  // namespace

void chat_receive(uint8_t player, uint8_t type, std::string_view text)
{
    switch (type) {
    case CHAT_SYSTEM:
        // System messages from other ids leave the switch and become red chat lines without a
        // prefix.
        if (player == CHAT_SERVER_PLAYER) {
            network_set_disconnect_reason(text);
            return;
        }
        break;
    case CHAT_CENTRE_RED:
        centre_message_show(text, TEXT_RED, CHAT_CENTRE_SECONDS);
        return;
    case CHAT_CENTRE_WHITE:
        centre_message_show(text, TEXT_WHITE, CHAT_CENTRE_SECONDS);
        return;
    case CHAT_CENTRE_BEEP1:
        sound_create_local(SOUND_BEEP1);
        centre_message_show(text, TEXT_YELLOW, CHAT_CENTRE_SECONDS);
        return;
    case CHAT_CENTRE_BEEP2:
        sound_create_local(SOUND_BEEP2);
        centre_message_show(text, TEXT_RED, CHAT_CENTRE_SECONDS);
        return;
    default:
        break;
    }
    // chat_add cuts the whole line to the channel's 255 characters.
    chat_add(CHANNEL_CHAT, line_color(player, type), line_prefix(player, type) + std::string(text));
}
