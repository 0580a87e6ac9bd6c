#include "net/demo.h"

bool demo_record_start(const demo_source&) { return false; }
void demo_record_stop() {}
bool demo_is_recording() { return false; }
std::string demo_record_path() { return {}; }
std::string demo_record_error() { return {}; }
void demo_record_received(std::span<const uint8_t>) {}
void demo_record_sent(std::span<const uint8_t>) {}
void demo_record_update() {}

bool demo_play_open(const std::string&) { return false; }
bool demo_is_playing() { return false; }
void demo_play_update(double) {}
void demo_play_set_paused(bool) {}
bool demo_play_paused() { return false; }
void demo_play_set_speed(float) {}
float demo_play_speed() { return 1.0f; }
void demo_play_seek(uint32_t) {}
uint32_t demo_play_time_ms() { return 0; }
uint32_t demo_play_length_ms() { return 0; }
std::vector<uint32_t> demo_play_kill_times_ms() { return {}; }
uint8_t demo_play_recording_player() { return 0; }
std::string demo_play_stop_reason() { return {}; }
void demo_play_close() {}
