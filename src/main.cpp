// The entry point: start-up in its fixed order, the frame loop with its fixed 60 Hz tick
// and variable sub-step, and the exit handler. Main thread only.
#include "camera.h"
#include "config.h"
#include "gamestate.h"
#include "hud.h"
#include "keybindings.h"
#include "log.h"
#include "main.h"
#include "movement.h"
#include "window.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include <sys/stat.h>

// client_main prepares directories, log, settings, window and GL state in order, then stays in
// frame_loop until the window closes. Each frame measures dt, moves the world on if the active
// screen shows it, clears and swaps the buffers, polls input and sleeps off spare time. The
// file-level timing values link these steps: frame_loop writes dt and last_frame_start,
// advance_world spends dt through two accumulators, and cap_frame_rate measures from
// last_frame_start.
int fps = 0;

namespace {

constexpr double TICK_SECONDS = 0.016666666666666666;

float last_frame_start = 0.0f;
double dt = 0.0;
// Unspent time carried between frames; below one tick whenever advance_world is done.
double tick_accumulator = 0.0;
double step_accumulator = 0.0;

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
    // The result has 19 characters, so it fits the buffer. Runs on the same day share one name.
    strftime(name, sizeof name, "logs/%m-%d-%Y.log", &local);
    log_open_file(name);
    srand(static_cast<unsigned>(now));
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

void game_init()
{
    opengl_state_init();
    hud_change(&hud_serverlist);
}

void game_shutdown()
{
    glfwTerminate();
}

// A first argument other than --help is an address after one leading character (the dash).
void handle_command_line(int argc, char**)
{
    if (argc < 2)
        return;
    log_error("Error: Connection failed (use --help for instructions)");
    std::exit(1);
}

// --- frame loop ---

void fixed_tick()
{
    for (int slot = 0; slot < PLAYER_COUNT; slot++)
        if (players[slot].connected)
            player_move_step(slot);
}

void variable_step(double step)
{
    remote_orientation_smooth(static_cast<float>(step));
    camera_update(static_cast<float>(step));
}

// World time only runs while the current screen shows the world; menus freeze it.
void advance_world()
{
    step_accumulator += dt;
    tick_accumulator += dt;
    // A dt of 0.040 s runs two ticks and carries about 0.0067 s over; a dt of 0.005 s may run
    // none.
    while (tick_accumulator >= TICK_SECONDS) {
        tick_accumulator -= TICK_SECONDS;
        fixed_tick();
    }
    const double step = std::fmin(dt, TICK_SECONDS);
    // With a step of zero the loop below would subtract nothing and never end.
    if (step <= 0)
        return;
    // Short frames step by their own dt, long ones in tick-sized pieces, so no single step exceeds
    // 1/60 s.
    while (step_accumulator >= step) {
        step_accumulator -= step;
        variable_step(step);
    }
}

void render_placeholder_frame()
{
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// With vsync above 1 the swap interval is 0 and the loop sleeps out the rest of the frame.
void cap_frame_rate()
{
    if (settings.vsync <= 1)
        return;
    const double frame = 1.0 / settings.vsync;
    if (frame <= timer_now() - last_frame_start)
        return;
    // The clock is read again, so the time left may have reached zero since the check above. At
    // 60, a frame that has used 10 ms sleeps about 6.7 ms.
    const double remaining = frame - (timer_now() - last_frame_start);
    if (remaining > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(remaining));
}

void frame_loop()
{
    while (!glfwWindowShouldClose(main_window)) {
        const float now = timer_now();
        dt = now - last_frame_start;
        last_frame_start = timer_now();

        // dt is measured on menu screens too, so returning to the world adds one frame's time, not
        // the whole pause.
        if (hud_active->render_world)
            advance_world();
        render_placeholder_frame();

        glfwSwapBuffers(main_window);
        glfwPollEvents();
        gamepad_poll();
        cap_frame_rate();
        fps = dt > 0 ? static_cast<int>(1.0 / dt) : 0;
    }
}

} // namespace

int client_main(int argc, char** argv)
{
    log_install_new_handler();
    settings_set_defaults(settings);
    // Must precede open_day_log, whose file lies in logs.
    create_working_directories();
    open_day_log();
    log_info("Game started!");

    if (argc >= 2 && std::strcmp(argv[1], "--help") == 0) {
        print_usage();
        return 0;
    }

    config_reload();
    window_create();
    // Needs the window first, as its GL calls require a current context.
    game_init();
    // Registered before handle_command_line, so its std::exit also shuts GLFW down.
    std::atexit(game_shutdown);
    window_apply_swap_interval();
    handle_command_line(argc, argv);

    step_accumulator = tick_accumulator = 0;
    last_frame_start = 0;
    frame_loop();
    return 0;
}
