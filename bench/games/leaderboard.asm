; A leaderboard of entry structs kept with the array built-ins: each of n pseudo-random scores is
; pushed (one in five inserted at the front); once the board holds more than 50 entries it is
; sorted by a comparison function (score high to low, then id), cut to its best 40 and the
; 40th popped off. Returns a checksum of the final board plus the popped scores.
== qel_Script_Entry args=2 constructor
    push.v arg #0
    pop.v.v self $id$
    push.v arg #1
    pop.v.v self $score$
    exit.i

== qel_Script_by_score args=2
    push.v arg #0
    pop.v.v local $a$
    push.v arg #1
    pop.v.v local $b$
    push.l.v $a$
    push.v holder $score$
    push.l.v $b$
    push.v holder $score$
    set.v.v ne
    bf same_score
    push.l.v $b$
    push.v holder $score$
    push.l.v $a$
    push.v holder $score$
    sub.v.v
    ret.v
same_score:
    push.l.v $a$
    push.v holder $id$
    push.l.v $b$
    push.v holder $id$
    sub.v.v
    ret.v

== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    call.i @@NewQELArray@@ 0
    pop.v.v local $board$
    pushref fn:qel_Script_by_score
    push.i.e -1
    conv.i.v
    call.i method 2
    pop.v.v local $by_score$
    push.i.e 5
    pop.v.i local $seed$
    push.i.e 0
    pop.v.i local $popped$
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
    push.i 1000
    mod.i.v
    push.l.v $t$
    pushref fn:qel_Script_Entry
    call.i @@NewQELObject@@ 3
    pop.v.v local $e$
    push.l.v $seed$
    push.i.e 5
    mod.i.v
    push.i.e 0
    set.i.v eq
    bf at_end
    push.l.v $e$
    push.i.e 0
    conv.i.v
    push.l.v $board$
    call.i array_insert 3
    popz.v
    b placed
at_end:
    push.l.v $e$
    push.l.v $board$
    call.i array_push 2
    popz.v
placed:
    push.l.v $board$
    call.i array_length 1
    push.i.e 50
    set.i.v gt
    bf next_turn
    push.l.v $by_score$
    push.l.v $board$
    call.i array_sort 2
    popz.v
    push.l.v $board$
    call.i array_length 1
    push.i.e 40
    sub.i.v
    push.i.e 40
    conv.i.v
    push.l.v $board$
    call.i array_delete 3
    popz.v
    push.l.v $board$
    call.i array_pop 1
    pop.v.v local $last$
    push.l.v $popped$
    push.l.v $last$
    push.v holder $score$
    add.v.v
    pop.v.v local $popped$
next_turn:
    push.l.v $t$
    push.i.e 1
    add.i.v
    pop.v.v local $t$
    b turn
turns_done:
    push.l.v $by_score$
    push.l.v $board$
    call.i array_sort 2
    popz.v
    push.i.e 0
    pop.v.i local $sum$
    push.i.e 0
    pop.v.i local $i$
check:
    push.l.v $i$
    push.l.v $board$
    call.i array_length 1
    set.v.v lt
    bf checked
    push.l.v $sum$
    push.i.e 31
    mul.i.v
    push.l.v $i$
    conv.v.i
    push.v local $board$ []
    push.v holder $id$
    push.i.e 7
    mul.i.v
    add.v.v
    push.l.v $i$
    conv.v.i
    push.v local $board$ []
    push.v holder $score$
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
    push.l.v $sum$
    push.l.v $popped$
    add.v.v
    ret.v
