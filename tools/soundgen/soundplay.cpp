// soundplay [--volume N] COMMAND...: plays a script through the game's sound module from
// the working directory's wav/, for checking what reaches the audio device. Commands:
//   listener X Y Z     camera position in world units (looking along +z)
//   local NAME         an effect relative to the listener (NAME: file name without .wav)
//   at NAME X Y Z      an effect at a world position
//   player ID X Y Z    connects player slot ID at a world position (or moves it there)
//   gone ID            disconnects player slot ID
//   sticky NAME ID     an effect following player ID
//   wait SECONDS       runs the per-frame update every 10 ms for that long
#include "base/config.h"
#include "world/gamestate.h"
#include "base/log.h"
#include "audio/sound.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr float LOOK_ALONG_Z_ROT_X = 1.5707964f;  // horizontal
constexpr float LOOK_ALONG_Z_ROT_Y = 0.0f;

bool find_effect(std::string_view name, sound_id& id)
{
    for (int i = 0; i < SOUND_COUNT; i++) {
        if (std::filesystem::path(sound_effect_table[i].path).stem() == name) {
            id = static_cast<sound_id>(i);
            return true;
        }
    }
    log_error("soundplay: no effect named %.*s", static_cast<int>(name.size()), name.data());
    return false;
}

void run_frames(glm::vec3 listener, float seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<float>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        sound_update(listener, glm::vec3(0.0f), LOOK_ALONG_Z_ROT_X, LOOK_ALONG_Z_ROT_Y);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

struct script_reader {
    std::vector<std::string_view> words;
    size_t next = 0;
    bool take(std::string_view& word)
    {
        if (next >= words.size())
            return false;
        word = words[next++];
        return true;
    }
    bool take(int& value)
    {
        float number;
        if (!take(number) || number < 0 || number >= PLAYER_COUNT)
            return false;
        value = static_cast<int>(number);
        return true;
    }
    bool take(float& value)
    {
        std::string_view word;
        if (!take(word))
            return false;
        const std::string text(word);
        char* end = nullptr;
        value = std::strtof(text.c_str(), &end);
        return end && *end == '\0';
    }
};

bool run_script(script_reader& script)
{
    glm::vec3 listener(0.0f);
    std::string_view command, name;
    while (script.take(command)) {
        sound_id id;
        float x, y, z, seconds;
        int player;
        if (command == "listener" && script.take(x) && script.take(y) && script.take(z))
            listener = {x, y, z};
        else if (command == "local" && script.take(name) && find_effect(name, id))
            sound_create_local(id);
        else if (command == "at" && script.take(name) && find_effect(name, id) && script.take(x) && script.take(y) &&
                 script.take(z))
            sound_create(false, id, -1, x, y, z);
        else if (command == "player" && script.take(player) && script.take(x) && script.take(y) && script.take(z)) {
            players[player].connected = 1;
            players[player].position = {x, y, z};
        } else if (command == "gone" && script.take(player))
            players[player].connected = 0;
        else if (command == "sticky" && script.take(name) && find_effect(name, id) && script.take(player))
            sound_create_sticky(id, player);
        else if (command == "wait" && script.take(seconds))
            run_frames(listener, seconds);
        else {
            log_error("soundplay: bad command %.*s", static_cast<int>(command.size()), command.data());
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    script_reader script;
    script.words.assign(argv + 1, argv + argc);
    std::string_view option;
    float volume;
    if (script.words.size() >= 2 && script.words[0] == "--volume" && script.take(option) && script.take(volume))
        settings.volume = static_cast<int>(volume);
    sound_init();
    return run_script(script) ? 0 : 2;
}
