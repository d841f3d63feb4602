; A ds_list used as the set of ids a game has marked (selected units, open doors): n
; pseudo-random ids in 0..63 toggle their membership, found with ds_list_find_index, removed
; with ds_list_delete or added with ds_list_add; every step the set's size and the first id of
; the list are added to a checksum.
== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    call.i ds_list_create 0
    pop.v.v local $marks$
    push.i.e 11
    pop.v.i local $seed$
    push.i.e 0
    pop.v.i local $check$
    push.i.e 0
    pop.v.i local $k$
loop:
    push.l.v $k$
    push.l.v $n$
    set.v.v lt
    bf finished
    push.l.v $seed$
    push.i 16807
    mul.i.v
    push.i 2147483647
    mod.i.v
    pop.v.v local $seed$
    push.l.v $seed$
    push.i.e 64
    mod.i.v
    pop.v.v local $id$
    push.l.v $id$
    push.l.v $marks$
    call.i ds_list_find_index 2
    pop.v.v local $at$
    push.l.v $at$
    push.i.e 0
    set.i.v ge
    bf add
    push.l.v $at$
    push.l.v $marks$
    call.i ds_list_delete 2
    popz.v
    b counted
add:
    push.l.v $id$
    push.l.v $marks$
    call.i ds_list_add 2
    popz.v
counted:
    push.l.v $marks$
    call.i ds_list_size 1
    push.l.v $check$
    add.v.v
    pop.v.v local $check$
    push.l.v $marks$
    call.i ds_list_size 1
    push.i.e 0
    set.i.v gt
    bf next
    push.i.e 0
    conv.i.v
    push.l.v $marks$
    call.i ds_list_find_value 2
    push.l.v $check$
    add.v.v
    pop.v.v local $check$
next:
    push.l.v $k$
    push.i.e 1
    add.i.v
    pop.v.v local $k$
    b loop
finished:
    push.l.v $marks$
    call.i ds_list_destroy 1
    popz.v
    push.l.v $check$
    ret.v
