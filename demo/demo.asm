; The Morrowbox demo game's code, in the test assembler's text. Each ".entry NAME" starts one
; code entry. Entry names say where the code belongs:
;   gml_Object_<object>_<Event>_<n>   an event of an object (Create, Destroy, Alarm, Step, Other)
;   gml_RoomCC_<room>                 the creation code of a room
; make_demo.cpp lays out the objects and rooms and writes demo.win.

.entry gml_RoomCC_rm_intro
        push.s "Morrowbox demo: entering the intro room"
        conv.s.v
        call.i show_debug_message 1
        popz.v
        exit.i

; The greeter says hello, then after one second moves the game to the next room.
.entry gml_Object_obj_greeter_Create_0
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

.entry gml_Object_obj_greeter_Alarm_0
        push.s "One second passed: on to the main room"
        conv.s.v
        call.i show_debug_message 1
        popz.v
        call.i room_goto_next 0
        popz.v
        exit.i

.entry gml_RoomCC_rm_main
        push.s "Morrowbox demo: entering the main room"
        conv.s.v
        call.i show_debug_message 1
        popz.v
        exit.i

; The counter counts its steps and reports every half second; after two seconds it ends the game.
.entry gml_Object_obj_counter_Create_0
        push.d 0
        pop.v.d self $steps$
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
        exit.i

.entry gml_Object_obj_counter_Alarm_0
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
