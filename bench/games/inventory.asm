; An inventory kept as a game keeps one: counts in a map keyed by item name, the names in a list
; in the order they were first picked up. n pseudo-random turns each pick up an item (three in
; four) or use one, which leaves the map and the list when its count reaches 0; used items earn
; gold by the length of their name. Returns a checksum of the counts in list order plus the gold.
== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    call.i @@NewQELArray@@ 0
    pop.v.v local $names$
    push.i.e 0
    pop.v.i local $i$
name:
    push.l.v $i$
    push.i.e 64
    set.i.v lt
    bf named
    push.s "item_"
    push.l.v $i$
    call.i string 1
    add.v.s
    push.l.v $i$
    conv.v.i
    pop.v.v local $names$ []
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b name
named:
    call.i ds_map_create 0
    pop.v.v local $inv$
    call.i ds_list_create 0
    pop.v.v local $order$
    push.i.e 77
    pop.v.i local $seed$
    push.i.e 0
    pop.v.i local $gold$
    push.i.e 0
    pop.v.i local $t$
turn:
    push.l.v $t$
    push.l.v $n$
    set.v.v lt
    bf turns_done
    push.l.v $seed$
    push.i 16807
    mul.i.v
    push.i 2147483647
    mod.i.v
    pop.v.v local $seed$
    push.l.v $seed$
    push.i.e 64
    mod.i.v
    conv.v.i
    push.v local $names$ []
    pop.v.v local $item$
    push.l.v $seed$
    push.i.e 64
    rem.i.v
    push.i.e 4
    mod.i.v
    push.i.e 3
    set.i.v lt
    bf use
    push.l.v $item$
    push.l.v $inv$
    call.i ds_map_exists 2
    conv.v.b
    bf new_item
    push.l.v $item$
    push.l.v $inv$
    call.i ds_map_find_value 2
    push.i.e 1
    add.i.v
    push.l.v $item$
    push.l.v $inv$
    call.i ds_map_set 3
    popz.v
    b next_turn
new_item:
    push.i.e 1
    conv.i.v
    push.l.v $item$
    push.l.v $inv$
    call.i ds_map_add 3
    popz.v
    push.l.v $item$
    push.l.v $order$
    call.i ds_list_add 2
    popz.v
    b next_turn
use:
    push.l.v $item$
    push.l.v $inv$
    call.i ds_map_exists 2
    conv.v.b
    bf next_turn
    push.l.v $item$
    push.l.v $inv$
    call.i ds_map_find_value 2
    push.i.e 1
    sub.i.v
    pop.v.v local $count$
    push.l.v $gold$
    push.l.v $item$
    call.i string_length 1
    add.v.v
    pop.v.v local $gold$
    push.l.v $count$
    push.i.e 0
    set.i.v eq
    bf still_held
    push.l.v $item$
    push.l.v $inv$
    call.i ds_map_delete 2
    popz.v
    push.l.v $item$
    push.l.v $order$
    call.i ds_list_find_index 2
    push.l.v $order$
    call.i ds_list_delete 2
    popz.v
    b next_turn
still_held:
    push.l.v $count$
    push.l.v $item$
    push.l.v $inv$
    call.i ds_map_replace 3
    popz.v
next_turn:
    push.l.v $t$
    push.i.e 1
    add.i.v
    pop.v.v local $t$
    b turn
turns_done:
    push.i.e 0
    pop.v.i local $sum$
    push.i.e 0
    pop.v.i local $i$
check:
    push.l.v $i$
    push.l.v $order$
    call.i ds_list_size 1
    set.v.v lt
    bf checked
    push.l.v $sum$
    push.i.e 31
    mul.i.v
    push.l.v $i$
    push.l.v $order$
    call.i ds_list_find_value 2
    push.l.v $inv$
    call.i ds_map_find_value 2
    push.l.v $i$
    push.i.e 1
    add.i.v
    mul.v.v
    add.v.v
    push.i 1000000007
    mod.i.v
    pop.v.v local $sum$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b check
checked:
    push.l.v $order$
    call.i ds_list_destroy 1
    popz.v
    push.l.v $inv$
    call.i ds_map_destroy 1
    popz.v
    push.l.v $sum$
    push.l.v $gold$
    add.v.v
    ret.v
