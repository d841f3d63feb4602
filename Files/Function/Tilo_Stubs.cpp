// Built-ins that other platforms of the engine serve (consoles and their online services, phones,
// Windows Store apps, achievements, notifications): every name is registered so that a game that
// mentions them loads and runs; each answers a fixed result and touches nothing.
#include <cstddef>
#include <cstdint>

#include "Files/Base/Console.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Function/Tilo_Functions.h"

namespace {

// One registration entry: the name a script calls and the argument count declared for it. Rows are
// filled by position, so swapping the members breaks every initializer below, while a member added
// at the end would be zero in all existing rows. The answering function is not part of the row:
// the AddStubs call picks it once for the whole table, so moving a row to another table changes
// what a game gets back.
struct StubRow {
    // The spelling is the interface with games: a typo registers some other name and leaves the
    // wanted one out. The rows point at string literals, which live for the whole run, so the
    // pointer handed to Function_Add stays valid after registration, whether it is kept or copied
    // there.
    const char* name;
    // Passed to Function_Add unchanged. The tables use values from -1 to 8, and -1 gets no special
    // treatment here. The stubs ignore the count they are called with, so this number is all that
    // the code here states about arguments. A row written with a name alone would still compile
    // and declare 0 arguments.
    int32_t argumentCount;
};

// Serves every row of kZero. The parameter list has to match BuiltinFn, because the address is
// passed as one; all but the result stay unnamed since nothing reads them. Whatever arguments a
// game passes are therefore left as they were, and their types and number make no difference to
// the answer. No work is started either, so a script that calls achievement_login gets its 0 at
// once and no event follows from this stub.
void BuiltinStub_Zero(RValue& result, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetReal(&result, 0); }
// Serves every row of kMinusOne. The answer is a real, also for names that read like text queries:
// xboxone_gamedisplayname_for_user gives the number -1, not a string. Choose between this stub and
// BuiltinStub_Zero with care, since a script that compares a result with 0 or tests its sign takes
// a different branch for each.
void BuiltinStub_MinusOne(RValue& result, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetReal(&result, -1); }
// The one stub whose answer is a string and not a real. It exists so that a script using the
// result as text, by joining or measuring it for instance, receives a value of the right type; the
// numeric stubs would hand it a number instead.
void BuiltinStub_EmptyString(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    // The literal has static storage, so its address stays good after the call returns.
    RValue_SetString(&result, "");
}
// Serves every row of kWin8. One function stands behind all those names and is not told which of
// them was called, so the log line is the same for each and cannot identify the call. There is no
// once-only guard: a game that calls such a function in every frame adds a line in every frame.
void BuiltinStub_Win8(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    // The line break is part of the text here, so that whatever is logged next starts on its own
    // line.
    MainLogConsole.Output("Windows8 functionality not supported\n");
    // The result is set even though the call does nothing useful, so the script reads a defined
    // number. It equals the answer of BuiltinStub_Zero; the log line is the only difference
    // between the two.
    RValue_SetReal(&result, 0);
}
// Serves every row of kUwp, in the same way as BuiltinStub_Win8 but with its own message, which
// lets a reader of the log tell the two families apart. Merging the two stubs would lose that
// distinction, as the message is the only trace of which table a called name came from.
void BuiltinStub_UWP(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    MainLogConsole.Output("Windows UWP functionality not supported\n");
    // Zero again, so a script that treats both app families alike sees the same answer from
    // either.
    RValue_SetReal(&result, 0);
}

// Names that answer 0 without logging. A row belongs here because of the answer, not the family:
// vyk_rewarded_ad and vyk_file_sync are here, while the movie recording names with the same prefix
// answer -1 from kMinusOne. Both spellings of a colour function need their own row with the same
// count, as winphone_tile_background_color and winphone_tile_background_colour have, because each
// row registers exactly one name. The order of rows decides only the order of the Function_Add
// calls.
const StubRow kZero[] = {
    // Local notifications and badge numbers
    {"push_local_notification", 4}, {"push_get_first_local_notification", 1},
    {"push_get_next_local_notification", 1}, {"push_cancel_local_notification", 1},
    {"push_get_application_badge_number", 0}, {"push_set_application_badge_number", 1},
    // Achievements and leaderboards
    {"achievement_available", 0}, {"achievement_post_score", 2}, {"achievement_post", 2},
    {"achievement_increment", 2}, {"achievement_event", 1}, {"achievement_login", 0}, {"achievement_logout", 0},
    {"achievement_reset", 0}, {"achievement_show_achievements", 0}, {"achievement_show", 2},
    {"achievement_show_leaderboards", 0}, {"achievement_load_friends", 0}, {"achievement_load_leaderboard", 4},
    {"achievement_get_pic", 1}, {"achievement_get_info", 1}, {"achievement_load_progress", 0},
    {"achievement_send_challenge", 5}, {"achievement_get_challenges", 0},
    {"achievement_show_challenge_notifications", 3}, {"achievement_login_status", 0},
    // Clickable overlays
    {"clickable_add", 6}, {"clickable_add_ext", 8}, {"clickable_change", 4}, {"clickable_change_ext", 5},
    {"clickable_delete", 1}, {"clickable_exists", 1}, {"clickable_set_style", 2},
    // Phone live tiles
    {"winphone_tile_title", 1}, {"winphone_tile_count", 1}, {"winphone_tile_back_title", 1},
    {"winphone_tile_back_content", 1}, {"winphone_tile_back_content_wide", 1}, {"winphone_tile_front_image", 1},
    {"winphone_tile_front_image_small", 1}, {"winphone_tile_front_image_wide", 1},
    {"winphone_tile_back_image", 1}, {"winphone_tile_back_image_wide", 1},
    {"winphone_tile_background_color", 1}, {"winphone_tile_background_colour", 1},
    {"winphone_tile_icon_image", 1}, {"winphone_tile_small_icon_image", 1}, {"winphone_tile_wide_content", 2},
    {"winphone_tile_cycle_images", -1}, {"winphone_tile_small_background_image", 1},
    // Extension placeholder
    {"extension_stubfunc_real", 0},
    // Owner's web games service
    {"vyk_rewarded_ad", 6}, {"vyk_file_sync", -1},
};
// Names that answer with a string. The numeric twin, extension_stubfunc_real, sits in kZero, so
// the pair is split by result type. With a single row this table still goes through the same path
// as the others; if that row is ever removed, the table and its AddStubs call must go too, because
// standard C++ has no array of length zero.
const StubRow kEmpty[] = {
    // Extension placeholder
    {"extension_stubfunc_string", 0},
};
// Names that answer -1 without logging, whatever they ask. A count such as xboxone_get_user_count
// gives -1 and not 0: a loop from 0 up to that count makes no pass, but a test for equality with 0
// fails. Similar families are not copies of each other, so check the counts row by row:
// xboxone_matchmaking_create declares 4 and xboxlive_matchmaking_create declares -1. The uwp_
// names here cover lifecycle and privileges and stay silent, unlike the uwp_ names in kUwp, which
// log. A name should stand in one table only, or it is registered twice with different answers.
const StubRow kMinusOne[] = {
    // PlayStation 4 features
    {"ps4_share_screenshot_enable", 1}, {"ps4_share_video_enable", 1}, {"ps4_touchpad_mouse_enable", 1},
    {"ps4_gamepad_reset_color", 1}, {"ps4_gamepad_reset_colour", 1},
    // Xbox One users, saves, statistics, matchmaking and chat
    {"xboxone_get_user_count", 0}, {"xboxone_get_user", 1}, {"xboxone_get_activating_user", 1},
    {"xboxone_user_is_active", 1}, {"xboxone_user_is_guest", 1}, {"xboxone_user_is_signed_in", 1},
    {"xboxone_user_is_remote", 1}, {"xboxone_gamedisplayname_for_user", 1},
    {"xboxone_appdisplayname_for_user", 1}, {"xboxone_user_id_for_user", 1}, {"xboxone_agegroup_for_user", 1},
    {"xboxone_gamerscore_for_user", 1}, {"xboxone_reputation_for_user", 1}, {"xboxone_user_for_pad", 1},
    {"xboxone_pad_count_for_user", 1}, {"xboxone_pad_for_user", 2}, {"xboxone_sponsor_for_user", 2},
    {"xboxone_show_account_picker", 2}, {"xboxone_sprite_add_from_gamerpicture", 4},
    {"xboxone_show_profile_card_for_user", 2}, {"xboxone_verify_string_async", 2},
    {"xboxone_find_controller_for_user", 1}, {"xboxone_generate_player_session_id", 0},
    {"xboxone_set_savedata_user", 1}, {"xboxone_get_savedata_user", 0}, {"xboxone_get_file_error", 0},
    {"xboxone_set_savedata_uwp_compatibility", 0}, {"xboxone_was_terminated", 0}, {"xboxone_is_suspending", 0},
    {"xboxone_is_constrained", 0}, {"xboxone_suspend", 0}, {"xboxone_show_help", 1},
    {"xboxone_check_privilege", 3}, {"xboxone_fire_event", -1}, {"xboxone_get_stats_for_user", -1},
    {"xboxone_stats_setup", 2}, {"xboxone_stats_set_stat_real", 3}, {"xboxone_stats_set_stat_int", 3},
    {"xboxone_stats_set_stat_string", 3}, {"xboxone_stats_delete_stat", 2}, {"xboxone_stats_get_stat", 2},
    {"xboxone_stats_get_stat_names", 1}, {"xboxone_stats_add_user", 1}, {"xboxone_stats_remove_user", 1},
    {"xboxone_stats_flush_user", 2}, {"xboxone_stats_get_leaderboard", 6},
    {"xboxone_stats_get_social_leaderboard", 7}, {"xboxone_achievements_set_progress", 3},
    {"xboxone_get_achievement", 2}, {"xboxone_streaming_is_enabled", 0},
    {"xboxone_streaming_set_show_controls", 1}, {"xboxone_streaming_get_show_controls", 0},
    {"xboxone_streaming_get_info", 0}, {"xboxone_set_rich_presence", 3}, {"xboxone_update_recent_players", 2},
    {"xboxone_matchmaking_create", 4}, {"xboxone_matchmaking_find", 3}, {"xboxone_matchmaking_start", 1},
    {"xboxone_matchmaking_stop", 1}, {"xboxone_matchmaking_session_get_users", 1},
    {"xboxone_matchmaking_session_leave", 1}, {"xboxone_matchmaking_send_invites", 3},
    {"xboxone_matchmaking_set_joinable_session", 2}, {"xboxone_matchmaking_join_invite", 4},
    {"xboxone_matchmaking_join_session", 3}, {"xboxone_matchmaking_set_find_timeout", 1},
    {"xboxone_chat_add_user_to_channel", 2}, {"xboxone_chat_remove_user_from_channel", 2},
    {"xboxone_chat_set_muted", 2}, {"xboxone_chat_get_muted", 1}, {"xboxone_chat_add_user", 1},
    {"xboxone_chat_remove_user", 1}, {"xboxone_chat_set_communication_relationship", 3},
    {"xboxone_set_service_configuration_id", 1}, {"xboxone_read_player_leaderboard", 4},
    // High frame rate on the newer Xbox consoles
    {"xboxseriesxs_set_high_frame_rate", 1}, {"xboxseriesxs_get_high_frame_rate", 0},
    {"xboxseriesxs_supports_high_frame_rate", 0},
    // Xbox Live users, saves, statistics, matchmaking and chat
    {"xboxlive_get_user_count", 0}, {"xboxlive_get_user", 1}, {"xboxlive_get_activating_user", 1},
    {"xboxlive_user_is_active", 1}, {"xboxlive_user_is_guest", 1}, {"xboxlive_user_is_signed_in", 1},
    {"xboxlive_user_is_signing_in", 1}, {"xboxlive_user_is_remote", 1},
    {"xboxlive_gamedisplayname_for_user", 1}, {"xboxlive_appdisplayname_for_user", 1},
    {"xboxlive_gamertag_for_user", -1}, {"xboxlive_user_id_for_user", 1}, {"xboxlive_agegroup_for_user", 1},
    {"xboxlive_gamerscore_for_user", 1}, {"xboxlive_reputation_for_user", 1}, {"xboxlive_user_for_pad", 1},
    {"xboxlive_pad_count_for_user", 1}, {"xboxlive_pad_for_user", 2}, {"xboxlive_sponsor_for_user", 2},
    {"xboxlive_show_account_picker", 2}, {"xboxlive_sprite_add_from_gamerpicture", 4},
    {"xboxlive_show_profile_card_for_user", 2}, {"xboxlive_verify_string_async", 2},
    {"xboxlive_get_token_and_signature", -1}, {"xboxlive_generate_player_session_id", 0},
    {"xboxlive_read_player_leaderboard", 4}, {"xboxlive_achievement_show_achievements", 0},
    {"xboxlive_achievement_load_friends", 0}, {"xboxlive_achievement_load_leaderboard", 4},
    {"xboxlive_set_savedata_user", 1}, {"xboxlive_get_savedata_user", 0}, {"xboxlive_get_file_error", 0},
    {"xboxlive_fire_event", -1}, {"xboxlive_get_stats_for_user", -1}, {"xboxlive_stats_setup", 2},
    {"xboxlive_stats_set_stat_real", 3}, {"xboxlive_stats_set_stat_int", 3},
    {"xboxlive_stats_set_stat_string", 3}, {"xboxlive_stats_delete_stat", 2}, {"xboxlive_stats_get_stat", 2},
    {"xboxlive_stats_get_stat_names", 1}, {"xboxlive_stats_add_user", 1}, {"xboxlive_stats_remove_user", 1},
    {"xboxlive_stats_flush_user", 2}, {"xboxlive_stats_get_leaderboard", 6},
    {"xboxlive_stats_get_social_leaderboard", 7}, {"xboxlive_achievements_set_progress", 3},
    {"xboxlive_set_rich_presence", 3}, {"xboxlive_matchmaking_create", -1}, {"xboxlive_matchmaking_find", -1},
    {"xboxlive_matchmaking_start", 1}, {"xboxlive_matchmaking_stop", 1},
    {"xboxlive_matchmaking_session_get_users", 1}, {"xboxlive_matchmaking_session_leave", 1},
    {"xboxlive_matchmaking_send_invites", 3}, {"xboxlive_matchmaking_set_joinable_session", 2},
    {"xboxlive_matchmaking_join_invite", 4}, {"xboxlive_matchmaking_join_session", 3},
    {"xboxlive_matchmaking_set_find_timeout", 1}, {"xboxlive_chat_add_user_to_channel", 2},
    {"xboxlive_chat_remove_user_from_channel", 2}, {"xboxlive_chat_set_muted", 2},
    {"xboxlive_chat_get_muted", 1}, {"xboxlive_chat_add_user", 1}, {"xboxlive_chat_remove_user", 1},
    {"xboxlive_chat_set_communication_relationship", 3}, {"xboxlive_set_service_configuration_id", 1},
    // Windows Store app lifecycle
    {"uwp_was_terminated", 0}, {"uwp_is_suspending", 0}, {"uwp_is_constrained", 0}, {"uwp_suspend", 0},
    {"uwp_show_help", 1}, {"uwp_check_privilege", 3},
    // PlayStation Network
    {"psn_save_data_backup", 2}, {"psn_get_leaderboard_score_range", 4}, {"psn_default_user_name", 0},
    {"psn_name_for_pad", 1}, {"psn_age_level_for_pad", 1}, {"psn_account_id_for_pad", 1},
    {"psn_unlock_trophy", 2}, {"psn_get_trophy_unlock_state", 1}, {"psn_init_np_libs", 3},
    {"psn_exit_np_libs", 0}, {"psn_get_leaderboard_score", 2}, {"psn_post_leaderboard_score", 3},
    {"psn_post_leaderboard_score_comment", 4}, {"psn_check_np_availability", 2}, {"psn_tick_error_dialog", 0},
    {"psn_get_friends_scores", 4}, {"psn_name_for_user", 1}, {"psn_default_user", 0}, {"psn_user_for_pad", 1},
    {"psn_matchmaking_create_game_session", 0}, {"psn_set_content_restriction", 1}, {"psn_load_modules", 0},
    {"psn_get_avatar_url", 1}, {"psn_get_tus_data", 2}, {"psn_set_tus_data", 4}, {"psn_get_tus_variable", 2},
    {"psn_set_tus_variable", 3}, {"psn_delete_tus_data", 2}, {"psn_content_restriction_add", 2},
    {"psn_mask_profanity", 1}, {"psn_tick", 0}, {"psn_init_trophy", 1}, {"psn_init_leaderboard", 1},
    {"psn_np_status", 1}, {"psn_show_error_dialog", 1}, {"psn_communication_restriction_status", 1},
    {"psn_post_uds_event", 3}, {"psn_set_notice_screen_skip_flag", 0},
    {"psn_disable_notice_screen_skip_flag_auto_set", 0}, {"psn_notice_screen_skip_flag", 0},
    // Console matchmaking
    {"matchmaking_reset_create_params", 0}, {"matchmaking_add_create_param", 2},
    {"matchmaking_session_create", 2}, {"matchmaking_session_get_users", 1},
    {"matchmaking_session_get_owner", 1}, {"matchmaking_session_set_closed", 1},
    {"matchmaking_session_set_open", 1}, {"matchmaking_session_set_hidden", 1},
    {"matchmaking_reset_find_params", 0}, {"matchmaking_add_find_param", 3}, {"matchmaking_session_find", 0},
    {"matchmaking_session_join", 1}, {"matchmaking_session_leave", 1}, {"matchmaking_session_update", 1},
    {"matchmaking_start", 2}, {"matchmaking_stop", 0}, {"matchmaking_session_invite_start", 1},
    {"matchmaking_send_invites_no_ui", 4}, {"matchmaking_send_invites", 3}, {"matchmaking_tick_invites", 0},
    {"matchmaking_join_invite", 1},
    // Owner's web games service
    {"vyk_start_movie_recording", 4}, {"vyk_stop_movie_recording", 1}, {"vyk_pause_movie_recording", 0},
    {"vyk_resume_movie_recording", 0},
    // PlayStation 5 features
    {"ps5_share_features_enable", 1}, {"ps5_share_features_disable", 1}, {"ps5_gamepad_reset_color", 1},
    {"ps5_gamepad_reset_colour", 1}, {"ps5_gamepad_set_vibration_mode", 2},
    {"ps5_gamepad_set_trigger_effect_off", 2}, {"ps5_gamepad_set_trigger_effect_feedback", 3},
    {"ps5_gamepad_set_trigger_effect_weapon", 5}, {"ps5_gamepad_set_trigger_effect_vibration", 5},
    {"ps5_gamepad_get_trigger_effect_state", 2}, {"ps5_set_high_frame_rate", 1},
    // Nintendo Switch features
    {"switch_get_operation_mode", 0}, {"switch_get_performance_mode", 0}, {"switch_set_performance_config", 2},
    {"switch_set_cpu_boost_mode", 1}, {"switch_get_performance_config", 1},
    {"switch_language_get_desired_language", 0}, {"switch_set_local_network_mode", 1},
    {"switch_controller_vibration_permitted", 0}, {"switch_controller_show_strap_guide", 0},
    {"switch_controller_support_show", 0}, {"switch_controller_support_set_defaults", 0},
    {"switch_controller_support_set_all", 8}, {"switch_controller_support_set_identification_color", 2},
    {"switch_controller_support_set_identification_colour", 2},
    {"switch_controller_support_set_show_explain_text", 1},
    {"switch_controller_support_set_show_identification_colors", 1},
    {"switch_controller_support_set_show_identification_colours", 1},
    {"switch_controller_support_set_left_justify", 1}, {"switch_controller_support_set_permit_joycon_dual", 1},
    {"switch_controller_support_set_singleplayer_only", 1},
    {"switch_controller_support_set_maintain_connections", 1}, {"switch_controller_support_set_player_min", 1},
    {"switch_controller_support_set_player_max", 1}, {"switch_controller_support_set_explain_text", 2},
    {"switch_controller_support_get_player_count", 0}, {"switch_controller_support_get_selected_id", 0},
    {"switch_controller_joycon_set_holdtype", 1}, {"switch_controller_joycon_get_holdtype", 0},
    {"switch_controller_joycon_left_connected", 1}, {"switch_controller_joycon_right_connected", 1},
    {"switch_controller_set_supported_styles", 1}, {"switch_controller_get_supported_styles", 0},
    {"switch_controller_set_handheld_activation_mode", 1},
    {"switch_controller_get_handheld_activation_mode", 0}, {"switch_controller_vibrate_hd", 6},
    {"switch_controller_acceleration", -1}, {"switch_controller_angular_velocity", -1},
    {"switch_controller_direction", -1}, {"switch_controller_angle", -1}, {"switch_controller_is_at_rest", -1},
    {"switch_controller_get_sixaxis_handle_count", 1}, {"switch_controller_set_gyro_zero_drift_mode", 2},
    {"switch_controller_get_gyro_zero_drift_mode", 3}, {"switch_controller_is_sensor_fusion_enabled", 2},
    {"switch_controller_enable_sensor_fusion", 3}, {"switch_controller_set_sensor_fusion_params", 4},
    {"switch_controller_get_sensor_fusion_params", 2}, {"switch_controller_reset_sensor_fusion_params", 2},
    {"switch_screenshot_disable", 0}, {"switch_screenshot_enable", 0}, {"switch_screenshot_set_orientation", 1},
    {"switch_recording_enable", 0}, {"switch_recording_disable", 0}, {"switch_save_data_mount", 1},
    {"switch_save_data_commit", 0}, {"switch_save_data_unmount", 0}, {"switch_theme_set", 1},
    {"switch_add_ssl_certificate", 2}, {"switch_set_net_autoconnect", 1}, {"switch_accounts_get_accounts", 0},
    {"switch_accounts_get_nickname", 1}, {"switch_accounts_get_handle", 1},
    {"switch_accounts_open_preselected_user", 0}, {"switch_accounts_open_user", 1},
    {"switch_accounts_close_user", 1}, {"switch_accounts_login_user", 1}, {"switch_accounts_is_user_open", 1},
    {"switch_accounts_is_user_online", 1}, {"switch_accounts_select_account", -1},
    {"switch_accounts_get_online_token", 1}, {"switch_accounts_network_service_available", 1},
    {"switch_irsensor_get_mode", 1}, {"switch_irsensor_set_mode", 2}, {"switch_accounts_get_netid", 1},
    {"switch_irsensor_common_config_set_all", 5}, {"switch_irsensor_common_config_set_exposure_time", 2},
    {"switch_irsensor_common_config_set_light_target", 2}, {"switch_irsensor_common_config_set_gain", 2},
    {"switch_irsensor_common_config_is_negative_image_used", 2},
    {"switch_irsensor_cluster_config_set_defaults", 1},
    {"switch_irsensor_cluster_config_set_window_of_interest", 5},
    {"switch_irsensor_cluster_config_set_object_pixel_count_min", 2},
    {"switch_irsensor_cluster_config_set_object_pixel_count_max", 2},
    {"switch_irsensor_cluster_config_set_object_intensity_min", 2},
    {"switch_irsensor_cluster_config_set_external_light_filtering", 2},
    {"switch_irsensor_cluster_create_state_buffer", 1}, {"switch_irsensor_moment_config_set_defaults", 1},
    {"switch_irsensor_moment_config_set_window_of_interest", 5},
    {"switch_irsensor_moment_config_set_preprocess", 2},
    {"switch_irsensor_moment_config_set_preprocess_intensity_threshold", 2},
    {"switch_irsensor_moment_create_state_buffer", 1}, {"switch_irsensor_image_config_set_defaults", 1},
    {"switch_irsensor_image_config_set_format", 2}, {"switch_irsensor_image_config_set_orig_format", 2},
    {"switch_irsensor_image_config_set_trimming_format", 2},
    {"switch_irsensor_image_config_set_trimming_start", 3},
    {"switch_irsensor_image_config_set_external_light_filtering", 2},
    {"switch_irsensor_image_create_state_buffers", 1}, {"switch_irsensor_hand_config_set_mode", 2},
    {"switch_irsensor_hand_create_state_buffers", 1}, {"switch_bnvib_load", 1}, {"switch_bnvib_unload", 1},
    {"switch_bnvib_get_value", 2}, {"switch_bnvib_is_looping", 1}, {"switch_bnvib_get_loop_end_position", 1},
    {"switch_bnvib_get_loop_interval", 1}, {"switch_bnvib_get_loop_start_position", 1},
    {"switch_bnvib_get_length", 1}, {"switch_bnvib_get_sampling_rate", 1}, {"switch_matchmaking_start", 1},
    {"switch_matchmaking_stop", 1}, {"switch_matchmaking_session_create", 7},
    {"switch_matchmaking_session_leave", 2}, {"switch_matchmaking_session_find", 3},
    {"switch_matchmaking_session_join", 2}, {"switch_matchmaking_session_autojoin", 7},
    {"switch_matchmaking_session_close_participation", 2}, {"switch_matchmaking_session_open_participation", 2},
    {"switch_matchmaking_session_update_description", 3}, {"switch_gameserver_login_user", 3},
    {"switch_gameserver_logout_user", 1}, {"switch_controller_get_default_joycon_assignment", 0},
    {"switch_controller_set_default_joycon_assignment", 1}, {"switch_controller_start_lr_assignment", 0},
    {"switch_controller_stop_lr_assignment", 0}, {"switch_leaderboard_get_scores", -1},
    {"switch_leaderboard_post_score", 3}, {"switch_leaderboard_post_common_data", -1},
    {"switch_npln_login_prearranged_user", 3}, {"switch_npln_leaderboard_set_user_data", -1},
    {"switch_npln_leaderboard_get_user_data", 1}, {"switch_npln_leaderboard_set_score", -1},
    {"switch_npln_leaderboard_delete_score", 2}, {"switch_npln_leaderboard_get_scores_range", 6},
    {"switch_npln_leaderboard_get_scores_near", 5}, {"switch_npln_session_create", -1},
    {"switch_npln_session_join", -1}, {"switch_npln_session_join_alias", -1}, {"switch_npln_session_find", -1},
    {"switch_npln_session_matchmake", -1}, {"switch_npln_session_destroy", 1},
    {"switch_npln_session_update", 2}, {"switch_npln_session_create_alias", 1},
    {"switch_npln_session_send_data", 3}, {"switch_error_show_os_code", 1},
    {"switch_error_get_os_code_info", 1}, {"switch_error_begin", 0}, {"switch_error_end", 0},
    {"switch_error_set_application_code", 1}, {"switch_error_set_dialog_message", 1},
    {"switch_error_set_fullscreen_message", 1}, {"switch_error_set_language_code", 1},
    {"switch_free_communication_start", 1}, {"switch_free_communication_end", 0},
    {"switch_free_communication_available", 0}, {"switch_check_profanity", 1}, {"switch_mask_profanity", 1},
};
// Names that log through BuiltinStub_Win8 and then answer 0. They are registered by
// Win8Functions_Register, not by Tilo_Stubs_Register, so a row added here has no effect unless
// that function runs. As an example, the first row ends up as
// Function_Add("win8_livetile_tile_notification", BuiltinStub_Win8, 4). Queries are no exception:
// win8_device_touchscreen_available logs its line and answers 0, whatever the device has.
const StubRow kWin8[] = {
    // Windows 8 live tiles, app bar, sharing, settings charm, search and secondary tiles
    {"win8_livetile_tile_notification", 4}, {"win8_livetile_tile_clear", 0},
    {"win8_livetile_badge_notification", 1}, {"win8_livetile_badge_clear", 0},
    {"win8_livetile_queue_enable", 1}, {"win8_appbar_enable", 1}, {"win8_appbar_add_element", 6},
    {"win8_appbar_remove_element", 1}, {"win8_share_image", 3}, {"win8_share_screenshot", 2},
    {"win8_share_file", 3}, {"win8_share_url", 3}, {"win8_share_text", 3}, {"win8_settingscharm_add_entry", 2},
    {"win8_settingscharm_add_html_entry", 3}, {"win8_settingscharm_add_xaml_entry", 4},
    {"win8_settingscharm_set_xaml_property", 4}, {"win8_settingscharm_get_xaml_property", 3},
    {"win8_settingscharm_remove_entry", 1}, {"win8_search_enable", 1}, {"win8_search_disable", 0},
    {"win8_search_add_suggestions", 1}, {"win8_device_touchscreen_available", 0}, {"win8_secondarytile_pin", 8},
    {"win8_secondarytile_delete", 1}, {"win8_secondarytile_badge_notification", 2},
    {"win8_livetile_notification_begin", 1}, {"win8_livetile_notification_secondary_begin", 2},
    {"win8_livetile_notification_expiry", 1}, {"win8_livetile_notification_tag", 1},
    {"win8_livetile_notification_text_add", 1}, {"win8_livetile_notification_image_add", 1},
    {"win8_livetile_notification_end", 0},
};
// Names that log through BuiltinStub_UWP and then answer 0. Many mirror a win8_ name, but the
// tables differ in detail, so one cannot be produced from the other by changing the prefix:
// uwp_appbar_add_element declares 7 arguments against 6 for win8_appbar_add_element, and
// uwp_livetile_notification_template_add has no win8_ partner. The remaining uwp_ names, such as
// uwp_suspend, live in kMinusOne; moving them here would change their answer from -1 to 0 and make
// them log.
const StubRow kUwp[] = {
    // Windows Store app live tiles, secondary tiles and app bar
    {"uwp_livetile_tile_clear", 0}, {"uwp_livetile_badge_notification", 1}, {"uwp_livetile_badge_clear", 0},
    {"uwp_livetile_queue_enable", 1}, {"uwp_secondarytile_pin", 8}, {"uwp_secondarytile_delete", 1},
    {"uwp_secondarytile_badge_notification", 2}, {"uwp_secondarytile_tile_clear", 1},
    {"uwp_secondarytile_badge_clear", 1}, {"uwp_livetile_notification_begin", 1},
    {"uwp_livetile_notification_secondary_begin", 2}, {"uwp_livetile_notification_expiry", 1},
    {"uwp_livetile_notification_tag", 1}, {"uwp_livetile_notification_text_add", 1},
    {"uwp_livetile_notification_image_add", 1}, {"uwp_livetile_notification_end", 0},
    {"uwp_livetile_notification_template_add", 1}, {"uwp_appbar_enable", 1}, {"uwp_appbar_add_element", 7},
    {"uwp_appbar_remove_element", 1}, {"uwp_device_touchscreen_available", 0},
};

// Registers a whole table under one function. Taking the array by reference lets the compiler
// deduce N from the table, so rows can be added or removed without a count or an end marker to
// keep in step. The argument must be the array itself: a plain pointer to rows carries no length
// and does not compile. A separate copy of the template is instantiated for each table length,
// which matters little for so short a body.
template <size_t N>
void AddStubs(const StubRow (&rows)[N], BuiltinFn stub) {
    // One call per row, from top to bottom. The row is only read, and the same stub address goes
    // with each name, which is why a stub cannot tell its callers apart. Nothing here looks for a
    // name that is already registered, so keeping names unique is up to the tables.
    for (const StubRow& row : rows) Function_Add(row.name, stub, row.argumentCount);
}

}  // namespace

// Registers the three tables whose stubs answer silently. The two logging tables are left to
// Win8Functions_Register, so both functions must run for all names to exist. The tables share no
// name, so the order of these three calls does not decide which answer a name gets. A new kind of
// fixed answer needs a stub, a table and a line here; a table without its line compiles but
// registers nothing.
void Tilo_Stubs_Register() {
    AddStubs(kZero, BuiltinStub_Zero);
    AddStubs(kEmpty, BuiltinStub_EmptyString);
    AddStubs(kMinusOne, BuiltinStub_MinusOne);
}

// Registers the two tables whose stubs write to the log. Each table must stay paired with its own
// stub: exchanging them would still compile and still answer 0, but the log would name the wrong
// platform. No name here also appears in the tables of Tilo_Stubs_Register, so the two functions
// can run in either order. Like the other function it keeps no record of having run, so a second
// call would pass every row to Function_Add again.
void Win8Functions_Register() {
    AddStubs(kWin8, BuiltinStub_Win8);
    AddStubs(kUwp, BuiltinStub_UWP);
}
