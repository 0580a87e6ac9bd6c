// The entry point: start-up in its fixed order, the frame loop with its fixed 60 Hz tick
// and variable sub-step, and the exit handler. Main thread only.
#include "world/blockphysics.h"
#include "world/camera.h"
#include "render/chunk.h"
#include "base/config.h"
#include "world/effects.h"
#include "base/file.h"
#include "render/font.h"
#include "net/handlers.h"
#include "ui/hud.h"
#include "ui/hud_demo.h"
#include "ui/hud_draw.h"
#include "ui/hud_ingame.h"
#include "ui/hud_serverlist.h"
#include "ui/hud_settings.h"
#include "ui/input_dispatch.h"
#include "base/keybindings.h"
#include "base/log.h"
#include "base/version.h"
#include "app/main.h"
#include "world/gamestate.h"
#include "render/matrix.h"
#include "render/model.h"
#include "world/movement.h"
#include "net/network.h"
#include "services/ping.h"
#include "render/render.h"
#include "audio/sound.h"
#include "render/tesselator.h"
#include "render/texture.h"
#include "world/voxelmap.h"
#include "world/world_step.h"
#include "net/maptransfer.h"
#include "platform/window.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <ctime>
#include <string_view>
#include <thread>

#include <sys/stat.h>

namespace {

float last_frame_start = 0.0f;
double dt = 0.0;
world_clock world_time;
// What the world asks of the layers above in a frame; drained before the frame is drawn.
world_outbox frame_outbox;

// While the frame counter is shown the frame rate also goes to the log, averaged over a few
// seconds, so that a long session can be judged afterwards.
constexpr double FRAME_RATE_LOG_SECONDS = 5.0;
double frame_rate_window_start = 0.0;
int frame_rate_window_frames = 0;

float timer_now()
{
    return static_cast<float>(glfwGetTime());
}

bool dir_can_open(const char* path)
{
    struct stat info{};
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

void create_working_directories()
{
    for (const char* dir : {"logs", "cache", "screenshots", "vxl"})
        if (!dir_can_open(dir))
            mkdir(dir, 0755);
}

void open_day_log()
{
    log_level = LOG_INFO;
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char name[32];
    strftime(name, sizeof name, "logs/%m-%d-%Y.log", &local);
    log_open_file(name);
    gamestate_seed_random(static_cast<uint32_t>(now));
}

void print_usage()
{
    log_info("Usage: client                     [server browser]");
    log_info("       client -vxr://<ip>:<port>  [custom address]");
}

void opengl_state_init()
{
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glFrontFace(GL_CCW);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glClearDepth(1.0);
    glDepthFunc(GL_LEQUAL);
    glShadeModel(GL_SMOOTH);
    glDisable(GL_FOG);
}

// The menus measure their text in the normal face.
float menu_text_length(float size, std::string_view text)
{
    font_select(FONT_FIXEDSYS);
    return font_length(size, text);
}

} // namespace

void game_init()
{
    opengl_state_init();
    voxel_map_create(&game_map, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, nullptr, 0);
    block_physics_init();
    render_init();
    glx_init();
    font_init();
    matrix_init();
    gamestate_set_clock(glfwGetTime);
    network_init();
    handlers_init();
    network_set_handler(PACKET_BLOCK_EDIT, block_edit_receive);
    network_set_handler(PACKET_BLOCK_SEGMENT, block_segment_receive);
    network_set_handler(PACKET_GRENADE_THROWN, grenade_thrown_receive);
    network_hooks = {
        .queue_pending_chunks = chunk_queue_pending,
        .rebuild_all_chunks = chunk_rebuild_all,
        .show_server_list = [] { hud_change(&hud_serverlist); },
        .map_started = [] { camera_mode = CAMERA_OVERVIEW; },
        .state_data_received =
            [] {
                sound_create_local(SOUND_INTRO);
                camera_mode = CAMERA_OVERVIEW;
                hud_menu = HUD_MENU_TEAM;
            },
    };
    ping_init();
    model_init();
    texture_init();
    sound_init();
    hud_set_text_length(menu_text_length);
    hud_serverlist_init(game_open_file);
    hud_settings_init();
    hud_draw_init();
    hud_ingame_setup();
    hud_change(&hud_serverlist);
    chunk_init();
}

namespace {

void game_shutdown()
{
    hud_demo_game_left();
    ping_shutdown();
    network_shutdown();
    glfwTerminate();
}

bool is_regular_file(const char* path)
{
    struct stat info{};
    return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

// An address or a map file is taken whole; anything else is taken to start with a dash.
const char* client_argument_target(const char* argument)
{
    if (std::string_view(argument).starts_with("vxr://") || is_regular_file(argument) || !argument[0])
        return argument;
    return argument + 1;
}

namespace {

bool command_line_join = false;

[[noreturn]] void exit_connection_failed()
{
    log_error("Error: Connection failed (use --help for instructions)");
    std::exit(1);
}

// What the first argument other than --help names: a map file to view, or else a server
// address.
void handle_command_line(int argc, char** argv)
{
    if (argc < 2)
        return;
    const char* target = client_argument_target(argv[1]);
    if ((game_is_demo_path(target) || is_regular_file(target)) && game_open_file(target)) {
        hud_change(&hud_ingame);
        return;
    }
    hud_demo_game_joining(target, "");
    // The join runs a step per frame under the game's screen, so that the map shows as soon
    // as the server has put it in place rather than when the join's first second is over.
    if (!network_connect_start(target))
        exit_connection_failed();
    command_line_join = true;
    hud_change(&hud_ingame);
}

// A command-line join ends the program when it fails, and logs its success as it always has.
void follow_command_line_join()
{
    if (!command_line_join)
        return;
    const network_connect_report report = network_connect_progress();
    if (report.phase == CONNECT_FAILED)
        exit_connection_failed();
    if (report.phase == CONNECT_RUNNING)
        return;
    command_line_join = false;
    if (report.phase == CONNECT_SUCCEEDED) {
        network_connect_cancel();
        log_info("Connection to %s successful", report.address.c_str());
    }
}

// --- frame loop ---

// The camera is taken before the tools run, as the frame draws it; the tools then work on
// the players that frame shows. What they ask for goes out before the drawing.
void tools_and_draw(const player_input& input)
{
    render_frame_input frame;
    frame.world_shown = hud_active->render_world;
    frame.map_loading = map_loading;
    frame.local_player_shown = hud_active->render_localplayer;
    frame.draw_3d = hud_active->render_3D;
    frame.draw_2d = hud_frame;
    if (frame.world_shown) {
        frame.view = render_view_from_camera();
        if (!frame.map_loading)
            world_tools_step(input, {frame.view.projection, frame.view.view, settings.render_distance + 2.0f},
                             frame_outbox);
    }
    hud_ingame_deliver(frame_outbox);
    render_frame(frame);
}

// With vsync above 1 the swap interval is 0 and the loop sleeps out the rest of the frame.
void cap_frame_rate()
{
    if (settings.vsync <= 1)
        return;
    const double frame = 1.0 / settings.vsync;
    if (frame <= timer_now() - last_frame_start)
        return;
    const double remaining = frame - (timer_now() - last_frame_start);
    if (remaining > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(remaining));
}

void log_frame_rate(double now)
{
    if (!settings.show_fps) {
        frame_rate_window_start = now;
        frame_rate_window_frames = 0;
        return;
    }
    frame_rate_window_frames++;
    const double span = now - frame_rate_window_start;
    if (span < FRAME_RATE_LOG_SECONDS)
        return;
    log_info("Frame rate: %.1f fps", frame_rate_window_frames / span);
    frame_rate_window_start = now;
    frame_rate_window_frames = 0;
}

// A playing demo stands in for the player and the server: the world gets the viewer's input,
// the camera its view, and the recorded packets arrive instead of the network's.
player_input frame_input()
{
    const player_input live = hud_ingame_input();
    return hud_demo_viewing() ? hud_demo_input(live) : live;
}

void advance_world(const player_input& input)
{
    if (!hud_demo_viewing()) {
        world_advance(world_time, dt, input, frame_outbox);
        return;
    }
    hud_demo_before_step();
    world_advance(world_time, dt, input, frame_outbox);
    hud_demo_after_step();
}

void receive_packets()
{
    if (hud_demo_viewing()) {
        hud_demo_update(dt);
        // What the network's update does for the map after its packets: the edited chunks go
        // to the mesh workers.
        chunk_queue_pending();
    } else {
        network_update();
    }
    hud_demo_watch_recording();
}

void frame_loop()
{
    while (!window_should_close()) {
        const float now = timer_now();
        dt = now - last_frame_start;
        last_frame_start = timer_now();

        const player_input input = frame_input();
        // World time only runs while the current screen shows the world; menus freeze it.
        if (hud_active->render_world)
            advance_world(input);
        tools_and_draw(input);
        if (sound_enabled)
            sound_update(camera_position, camera_velocity, camera_rot_x, camera_rot_y);
        receive_packets();
        follow_command_line_join();
        hud_ingame_deliver(network_outbox());
        hud_ingame_deliver(block_physics_outbox());

        window_swap_buffers();
        window_poll_events();
        cap_frame_rate();
        hud_draw_set_frame_rate(dt > 0 ? static_cast<int>(1.0 / dt) : 0);
        log_frame_rate(timer_now());
    }
}

} // namespace

void game_draw_frame()
{
    tools_and_draw(hud_ingame_input());
}

bool game_open_local_map(const char* path)
{
    if (!is_regular_file(path))
        return false;
    const file_contents file = file_load(path);
    {
        std::unique_lock hold(map_lock);
        voxel_map_free(&game_map);
        const voxel_map_read_report report =
            voxel_map_read(&game_map, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, file.storage.get(), file.length);
        if (report.status != VOXEL_READ_COMPLETE)
            log_warn("Map file %s %s", path, voxel_map_read_problem(report).c_str());
    }
    chunk_rebuild_all();
    local_player_place({256.0f, 63.0f, 256.0f});
    camera_mode = CAMERA_FIRST_PERSON;
    const std::string title = std::string(WINDOW_TITLE) + " - " + path;
    window_set_title(title.c_str());
    return true;
}

bool game_is_demo_path(std::string_view path)
{
    return path.ends_with(DEMO_FILE_SUFFIX);
}

bool game_open_file(const char* path)
{
    if (!game_is_demo_path(path))
        return game_open_local_map(path);
    hud_demo_open(path);
    const std::string title = std::string(WINDOW_TITLE) + " - " + path;
    window_set_title(title.c_str());
    return true;
}

int client_main(int argc, char** argv)
{
    log_install_new_handler();
    settings_set_defaults(settings);
    create_working_directories();
    open_day_log();
    log_info("Game started!");

    if (argc >= 2 && std::strcmp(argv[1], "--help") == 0) {
        print_usage();
        return 0;
    }

    config_set_save_hook(kv6_release_all);
    config_reload();
    window_create();
    input_dispatch_install();
    game_init();
    std::atexit(game_shutdown);
    window_apply_swap_interval();
    handle_command_line(argc, argv);

    world_time = {};
    last_frame_start = 0;
    frame_loop();
    return 0;
}
