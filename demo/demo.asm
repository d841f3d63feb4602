; The Morrowbox demo game's code, in the test assembler's text. Each ".entry NAME" starts one
; code entry. Entry names say where the code belongs:
;   gml_Object_<object>_<Event>_<n>   an event of an object (Create, Destroy, Alarm, Step, Other)
;   gml_RoomCC_<room>                 the creation code of a room
;   qel_Script_<script>               a script that the other code calls
; make_demo.cpp lays out the objects and rooms and writes demo.win.

.entry gml_RoomCC_rm_intro
        push.s "Morrowbox demo: entering the intro room"
        conv.s.v
        call.i show_debug_message 1
        popz.v
        ; A person plays the demo when the runner's window is on a display: SDL's offscreen and
        ; dummy video drivers (the tests, a machine without a display) or no X or Wayland display
        ; to show on mean nobody watches. A person's demo runs until the window is closed or
        ; Escape is pressed; otherwise the demo ends itself.
        push.d 0
        pop.v.d global $playing$
        push.s "SDL_VIDEODRIVER"
        conv.s.v
        call.i environment_get_variable 1
        pop.v.v global $driver$
        push.v global $driver$
        push.s "offscreen"
        conv.s.v
        set.v.v eq
        bt alone
        push.v global $driver$
        push.s "dummy"
        conv.s.v
        set.v.v eq
        bt alone
        push.s "WAYLAND_DISPLAY"
        conv.s.v
        call.i environment_get_variable 1
        push.s "DISPLAY"
        conv.s.v
        call.i environment_get_variable 1
        add.v.v
        push.s ""
        conv.s.v
        set.v.v eq
        bt alone
        push.d 1
        pop.v.d global $playing$
        push.s "Playing until the window is closed or Escape is pressed"
        conv.s.v
        call.i show_debug_message 1
        popz.v
alone:  exit.i

; The greeter says hello, starts the intro clip that the demo's build made beside the game, then
; after one second moves the game to the next room.
.entry gml_Object_obj_greeter_Create_0
        push.s "intro.mp4"
        conv.s.v
        call.i video_open 1
        popz.v
        ; arguments go on the stack last first
        push.v self $y$
        push.v self $x$
        push.s "the greeter"
        conv.s.v
        push.s "Hello from {0} at {1},{2}"
        conv.s.v
        call.i show_debug_message 4
        popz.v
        push.d 60
        push.i 0
        pop.v.d self $alarm$ []
        exit.i

.entry gml_Object_obj_greeter_Step_0
        call.i qel_Script_escape_ends 0
        popz.v
        exit.i

.entry gml_Object_obj_greeter_Alarm_0
        push.s "One second passed: on to the main room"
        conv.s.v
        call.i show_debug_message 1
        popz.v
        call.i room_goto_next 0
        popz.v
        exit.i

; The main room: the listener stands in its middle, turned so that the room's x grows to its
; right (y grows down the screen), and the theme streams from its Ogg file beside the game, on a
; loop. A copy of the game without the file plays on without music.
.entry gml_RoomCC_rm_main
        push.s "Morrowbox demo: entering the main room"
        conv.s.v
        call.i show_debug_message 1
        popz.v
        push.d 0
        conv.d.v
        push.d -1
        conv.d.v
        push.d 0
        conv.d.v
        push.d 1
        conv.d.v
        push.d 0
        conv.d.v
        push.d 0
        conv.d.v
        call.i audio_listener_orientation 6
        popz.v
        push.d 0
        conv.d.v
        push.d 240
        conv.d.v
        push.d 320
        conv.d.v
        call.i audio_listener_position 3
        popz.v
        push.s "mus_theme.ogg"
        conv.s.v
        call.i file_exists 1
        conv.v.b
        bf nomusic
        push.d 1
        conv.d.v
        push.d 10
        conv.d.v
        push.s "mus_theme.ogg"
        conv.s.v
        call.i audio_create_stream 1
        call.i audio_play_sound 3
        popz.v
nomusic: exit.i

; The counter counts its steps and reports every half second; after two seconds it ends the game,
; unless a person plays it. Escape ends it at any time. It also keeps a particle system of its own
; and throws a ring of blue stars at every report.
.entry gml_Object_obj_counter_Create_0
        push.d 0
        pop.v.d self $steps$
        call.i part_system_create 0
        pop.v.v self $sparks$
        call.i part_type_create 0
        pop.v.v self $star$
        push.d 4
        conv.d.v
        push.v self $star$
        call.i part_type_shape 2
        popz.v
        push.d 0
        conv.d.v
        push.d -0.005
        conv.d.v
        push.d 0.3
        conv.d.v
        push.d 0.2
        conv.d.v
        push.v self $star$
        call.i part_type_size 5
        popz.v
        push.d 0
        conv.d.v
        push.d -0.03
        conv.d.v
        push.d 2
        conv.d.v
        push.d 1.5
        conv.d.v
        push.v self $star$
        call.i part_type_speed 5
        popz.v
        push.d 0
        conv.d.v
        push.d 0
        conv.d.v
        push.d 360
        conv.d.v
        push.d 0
        conv.d.v
        push.v self $star$
        call.i part_type_direction 5
        popz.v
        push.d 30
        conv.d.v
        push.d 30
        conv.d.v
        push.v self $star$
        call.i part_type_life 3
        popz.v
        push.d 16750848
        conv.d.v
        push.v self $star$
        call.i part_type_colour1 2
        popz.v
        push.d 0
        conv.d.v
        push.d 1
        conv.d.v
        push.v self $star$
        call.i part_type_alpha2 3
        popz.v
        push.d 30
        push.i 0
        pop.v.d self $alarm$ []
        push.s "Counter ready"
        conv.s.v
        call.i show_debug_message 1
        popz.v
        exit.i

.entry gml_Object_obj_counter_Step_0
        push.v self $steps$
        push.d 1
        conv.d.v
        add.v.v
        pop.v.v self $steps$
        call.i qel_Script_escape_ends 0
        popz.v
        ; P opens the physics room
        push.d 80
        conv.d.v
        call.i keyboard_check_pressed 1
        push.d 0
        conv.d.v
        set.v.v ne
        bf save
        push.d 2
        conv.d.v
        call.i room_goto 1
        popz.v
        ; S saves the game into the save area; L loads it back, also after a restart
save:   push.d 83
        conv.d.v
        call.i keyboard_check_pressed 1
        push.d 0
        conv.d.v
        set.v.v ne
        bf load
        push.s "demo.sav"
        conv.s.v
        call.i game_save 1
        push.s "Saved the game to demo.sav: {0}"
        conv.s.v
        call.i show_debug_message 2
        popz.v
load:   push.d 76
        conv.d.v
        call.i keyboard_check_pressed 1
        push.d 0
        conv.d.v
        set.v.v ne
        bf stay
        push.s "demo.sav"
        conv.s.v
        call.i game_load 1
        push.s "Loading the game from demo.sav: {0}"
        conv.s.v
        call.i show_debug_message 2
        popz.v
stay:   exit.i

.entry gml_Object_obj_counter_Alarm_0
        push.d 12
        conv.d.v
        push.v self $star$
        push.d 160
        conv.d.v
        push.d 250
        conv.d.v
        push.v self $sparks$
        call.i part_particles_create 5
        popz.v
        ; a coin chime where the stars burst, left of the listener: heard from the left
        push.d 1
        conv.d.v
        push.d 0
        conv.d.v
        push.d 1
        conv.d.v
        push.d 600
        conv.d.v
        push.d 100
        conv.d.v
        push.d 0
        conv.d.v
        push.d 250
        conv.d.v
        push.d 160
        conv.d.v
        push.i 0
        conv.i.v
        call.i audio_play_sound_at 9
        popz.v
        push.v self $steps$
        push.s "Counter: {0} steps"
        conv.s.v
        call.i show_debug_message 2
        popz.v
        push.v self $steps$
        push.d 120
        conv.d.v
        set.v.v ge
        bf again
        push.v global $playing$
        conv.v.b
        bt again
        push.s "Two seconds of steps: the demo ends"
        conv.s.v
        call.i show_debug_message 1
        popz.v
        push.i 0
        conv.i.v
        call.i game_end 1
        popz.v
        exit.i
again:  push.d 30
        push.i 0
        pop.v.d self $alarm$ []
        exit.i

.entry gml_Object_obj_counter_Other_3
        push.s "Game end event: goodbye"
        conv.s.v
        call.i show_debug_message 1
        popz.v
        exit.i

; The greeter draws a red square with a yellow circle and a thick white line beside it.
.entry gml_Object_obj_greeter_Draw_0
        push.i 255
        conv.i.v
        call.i draw_set_colour 1
        popz.v
        push.i 0
        conv.i.v
        push.v self $y$
        push.d 16
        conv.d.v
        add.v.v
        push.v self $x$
        push.d 16
        conv.d.v
        add.v.v
        push.v self $y$
        push.d 16
        conv.d.v
        sub.v.v
        push.v self $x$
        push.d 16
        conv.d.v
        sub.v.v
        call.i draw_rectangle 5
        popz.v
        push.i 65535
        conv.i.v
        call.i draw_set_colour 1
        popz.v
        push.i 0
        conv.i.v
        push.d 16
        conv.d.v
        push.v self $y$
        push.v self $x$
        push.d 64
        conv.d.v
        add.v.v
        call.i draw_circle 4
        popz.v
        push.i 16777215
        conv.i.v
        call.i draw_set_colour 1
        popz.v
        push.d 3
        conv.d.v
        push.v self $y$
        push.d 32
        conv.d.v
        add.v.v
        push.v self $x$
        push.d 96
        conv.d.v
        add.v.v
        push.v self $y$
        push.d 32
        conv.d.v
        add.v.v
        push.v self $x$
        call.i draw_line_width 5
        popz.v
        ; the intro clip's latest frame, below and right of the greeter, once there is one
        call.i video_draw 0
        pop.v.v self $video$
        push.d 0
        conv.d.v
        push.v self $video$
        call.i array_get 2
        push.d 0
        conv.d.v
        set.v.v eq
        bf noframe
        push.d 200
        conv.d.v
        push.d 240
        conv.d.v
        push.d 1
        conv.d.v
        push.v self $video$
        call.i array_get 2
        call.i draw_surface 3
        popz.v
noframe: exit.i

; The counter shows its steps as a health bar, draws a triangle of three colours and writes a
; line of text in the default font on a nine-slice panel, whose frame keeps its width however far
; the panel stretches.
.entry gml_Object_obj_counter_Draw_0
        push.i 1
        conv.i.v
        push.i 1
        conv.i.v
        push.i 0
        conv.i.v
        push.i 65280
        conv.i.v
        push.i 255
        conv.i.v
        push.i 4210752
        conv.i.v
        push.v self $steps$
        push.d 0.8333333333333334
        conv.d.v
        mul.v.v
        push.d 32
        conv.d.v
        push.d 216
        conv.d.v
        push.d 16
        conv.d.v
        push.d 16
        conv.d.v
        call.i draw_healthbar 11
        popz.v
        push.i 4
        conv.i.v
        call.i draw_primitive_begin 1
        popz.v
        push.d 1
        conv.d.v
        push.i 255
        conv.i.v
        push.d 300
        conv.d.v
        push.d 320
        conv.d.v
        call.i draw_vertex_colour 4
        popz.v
        push.d 1
        conv.d.v
        push.i 65280
        conv.i.v
        push.d 380
        conv.d.v
        push.d 380
        conv.d.v
        call.i draw_vertex_colour 4
        popz.v
        push.d 1
        conv.d.v
        push.i 16711680
        conv.i.v
        push.d 380
        conv.d.v
        push.d 260
        conv.d.v
        call.i draw_vertex_colour 4
        popz.v
        call.i draw_primitive_end 0
        popz.v
        ; draw_sprite_stretched(spr_panel, 0, 8, 434, 264, 32)
        push.d 32
        conv.d.v
        push.d 264
        conv.d.v
        push.d 434
        conv.d.v
        push.d 8
        conv.d.v
        push.d 0
        conv.d.v
        push.d 2
        conv.d.v
        call.i draw_sprite_stretched 6
        popz.v
        push.i 16777215
        conv.i.v
        call.i draw_set_colour 1
        popz.v
        push.s "Morrowbox: sprites and text"
        conv.s.v
        push.d 440
        conv.d.v
        push.d 16
        conv.d.v
        call.i draw_text 3
        popz.v
        exit.i

; The player moves with the arrow keys and the left stick of the first gamepad, four pixels a
; frame, and reports where it is every half second. Its score is the number of frames it moved;
; the best score and the number of plays stay in demo.ini in the game's save area across runs.
.entry gml_Object_obj_player_Create_0
        push.s "demo.ini"
        conv.s.v
        call.i ini_open 1
        popz.v
        push.d 0
        conv.d.v
        push.s "best"
        conv.s.v
        push.s "scores"
        conv.s.v
        call.i ini_read_real 3
        pop.v.v self $best$
        push.d 0
        conv.d.v
        push.s "plays"
        conv.s.v
        push.s "scores"
        conv.s.v
        call.i ini_read_real 3
        pop.v.v self $plays$
        push.d 0
        pop.v.d self $score$
        push.v self $plays$
        push.v self $best$
        push.s "Player ready: best score {0} after {1} plays"
        conv.s.v
        call.i show_debug_message 3
        popz.v
        push.d 30
        push.i 0
        pop.v.d self $alarm$ []
        exit.i

.entry gml_Object_obj_player_Step_0
        ; dx: right arrow less left arrow, plus the stick
        push.d 39
        conv.d.v
        call.i keyboard_check 1
        push.d 37
        conv.d.v
        call.i keyboard_check 1
        sub.v.v
        push.d 32785
        conv.d.v
        push.d 0
        conv.d.v
        call.i gamepad_axis_value 2
        add.v.v
        pop.v.v self $dx$
        ; dy: down arrow less up arrow, plus the stick (down is positive)
        push.d 40
        conv.d.v
        call.i keyboard_check 1
        push.d 38
        conv.d.v
        call.i keyboard_check 1
        sub.v.v
        push.d 32786
        conv.d.v
        push.d 0
        conv.d.v
        call.i gamepad_axis_value 2
        add.v.v
        pop.v.v self $dy$
        push.v self $x$
        push.v self $dx$
        push.d 4
        conv.d.v
        mul.v.v
        add.v.v
        pop.v.v self $x$
        push.v self $y$
        push.v self $dy$
        push.d 4
        conv.d.v
        mul.v.v
        add.v.v
        pop.v.v self $y$
        ; a frame with any movement scores one point
        push.v self $dx$
        push.v self $dx$
        mul.v.v
        push.v self $dy$
        push.v self $dy$
        mul.v.v
        add.v.v
        push.d 0
        conv.d.v
        set.v.v gt
        bf still
        push.v self $score$
        push.d 1
        conv.d.v
        add.v.v
        pop.v.v self $score$
still:  exit.i

.entry gml_Object_obj_player_Alarm_0
        push.v self $y$
        push.v self $x$
        push.s "Player at {0},{1}"
        conv.s.v
        call.i show_debug_message 3
        popz.v
        push.d 30
        push.i 0
        pop.v.d self $alarm$ []
        exit.i

.entry gml_Object_obj_player_Other_3
        push.v self $plays$
        push.d 1
        conv.d.v
        add.v.v
        pop.v.v self $plays$
        push.v self $plays$
        push.s "plays"
        conv.s.v
        push.s "scores"
        conv.s.v
        call.i ini_write_real 3
        popz.v
        push.v self $score$
        push.v self $best$
        set.v.v gt
        bf kept
        push.v self $score$
        pop.v.v self $best$
        push.v self $best$
        push.s "New best score: {0}"
        conv.s.v
        call.i show_debug_message 2
        popz.v
kept:   push.v self $best$
        push.s "best"
        conv.s.v
        push.s "scores"
        conv.s.v
        call.i ini_write_real 3
        popz.v
        call.i ini_close 0
        popz.v
        push.v self $plays$
        push.v self $best$
        push.v self $score$
        push.s "Score {0}, best {1}, plays {2}"
        conv.s.v
        call.i show_debug_message 4
        popz.v
        exit.i

; The walker follows a closed smooth loop through the main room and counts its laps.
.entry gml_Object_obj_walker_Create_0
        push.d 0
        pop.v.d self $laps$
        ; path_start(pth_loop, speed 4, restart at the end, absolute)
        push.i 1
        conv.i.v
        push.i 1
        conv.i.v
        push.d 4
        conv.d.v
        push.i 0
        conv.i.v
        call.i path_start 4
        popz.v
        push.s "Walker starts on its loop"
        conv.s.v
        call.i show_debug_message 1
        popz.v
        exit.i

.entry gml_Object_obj_walker_Other_8
        push.v self $laps$
        push.d 1
        conv.d.v
        add.v.v
        pop.v.v self $laps$
        push.v self $y$
        push.v self $x$
        push.v self $laps$
        push.s "Walker: lap {0} at {1},{2}"
        conv.s.v
        call.i show_debug_message 4
        popz.v
        exit.i

; The ball rolls between two solid walls and turns round at each through its Collision event.
.entry gml_Object_obj_ball_Create_0
        push.d 3
        conv.d.v
        push.d 0
        conv.d.v
        call.i motion_set 2
        popz.v
        exit.i

.entry gml_Object_obj_ball_Collision_5
        push.d 3
        conv.d.v
        push.v self $direction$
        push.d 180
        conv.d.v
        add.v.v
        call.i motion_set 2
        popz.v
        push.v self $x$
        push.s "Ball bounced at {0}"
        conv.s.v
        call.i show_debug_message 2
        popz.v
        exit.i

; The physics room (P in the main room): coins and blocks fall through the room's physics world,
; blocks stack on the floor and on each other, coins bounce. Each pair of objects that meets has
; a Collision event, which is what lets their bodies touch at all.
.entry gml_RoomCC_rm_physics
        push.s "Morrowbox demo: entering the physics room"
        conv.s.v
        call.i show_debug_message 1
        popz.v
        exit.i

.entry gml_Object_obj_lab_Create_0
        push.d 300
        push.i 0
        pop.v.d self $alarm$ []
        exit.i

; After five seconds a person goes back to the main room; otherwise the demo ends.
.entry gml_Object_obj_lab_Alarm_0
        push.v global $playing$
        conv.v.b
        bt back
        push.s "Five seconds of falling, stacking and bouncing: the demo ends"
        conv.s.v
        call.i show_debug_message 1
        popz.v
        push.i 0
        conv.i.v
        call.i game_end 1
        popz.v
        exit.i
back:   push.s "Five seconds of falling, stacking and bouncing: back to the main room"
        conv.s.v
        call.i show_debug_message 1
        popz.v
        push.d 1
        conv.d.v
        call.i room_goto 1
        popz.v
        exit.i

.entry gml_Object_obj_lab_Step_0
        call.i qel_Script_escape_ends 0
        popz.v
        exit.i

; Escape ends the demo, in whichever room it is pressed.
.entry qel_Script_escape_ends
        push.d 27
        conv.d.v
        call.i keyboard_check_pressed 1
        push.d 0
        conv.d.v
        set.v.v ne
        bf stay
        push.s "Escape: the demo ends"
        conv.s.v
        call.i show_debug_message 1
        popz.v
        push.i 0
        conv.i.v
        call.i game_end 1
        popz.v
stay:   exit.i

.entry gml_Object_obj_floor_Draw_0
        push.d 0
        conv.d.v
        push.v self $y$
        push.d 16
        conv.d.v
        add.v.v
        push.v self $x$
        push.d 600
        conv.d.v
        add.v.v
        push.v self $y$
        push.v self $x$
        call.i draw_rectangle 5
        popz.v
        exit.i

.entry gml_Object_obj_coin_Collision_7
        exit.i

.entry gml_Object_obj_coin_Collision_8
        exit.i

.entry gml_Object_obj_coin_Collision_9
        exit.i

.entry gml_Object_obj_block_Collision_7
        exit.i

.entry gml_Object_obj_block_Collision_9
        exit.i

; The bobber rises and falls along the ac_bob animation curve, once every ninety frames.
.entry gml_Object_obj_bobber_Create_0
        push.d 0
        pop.v.d self $bob$
        exit.i

.entry gml_Object_obj_bobber_Step_0
        push.v self $bob$
        push.d 1
        conv.d.v
        add.v.v
        pop.v.v self $bob$
        ; y = 260 - 30 * the curve at (bob mod 90) / 90
        push.v self $bob$
        push.d 90
        conv.d.v
        mod.v.v
        push.d 90
        conv.d.v
        div.v.v
        ; the first channel of curve 0, asked for each step: a saved game brings back the
        ; instance's variables, but a channel kept in one would come back as a plain struct
        push.d 0
        conv.d.v
        push.d 0
        conv.d.v
        call.i animcurve_get 1
        call.i animcurve_get_channel 2
        call.i animcurve_channel_evaluate 2
        push.d -30
        conv.d.v
        mul.v.v
        push.d 260
        conv.d.v
        add.v.v
        pop.v.v self $y$
        exit.i
