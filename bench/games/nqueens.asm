; The queens puzzle on an n by n board solved by recursion: one array of the queen's column in
; each row, passed down to every call and written in place; a helper scans the rows above for a
; clash. Returns the number of solutions times 1000 plus the number of placements tried.
== qel_Script_safe args=3
    push.v arg #0
    pop.v.v local $cols$
    push.v arg #1
    pop.v.v local $row$
    push.v arg #2
    pop.v.v local $c$
    push.i.e 0
    pop.v.i local $r$
scan:
    push.l.v $r$
    push.l.v $row$
    set.v.v lt
    bf clear
    push.l.v $r$
    conv.v.i
    push.v local $cols$ []
    pop.v.v local $q$
    push.l.v $q$
    push.l.v $c$
    set.v.v eq
    bf not_column
    push.i.e 0
    conv.i.v
    ret.v
not_column:
    push.l.v $q$
    push.l.v $c$
    sub.v.v
    call.i abs 1
    push.l.v $row$
    push.l.v $r$
    sub.v.v
    set.v.v eq
    bf next
    push.i.e 0
    conv.i.v
    ret.v
next:
    push.l.v $r$
    push.i.e 1
    add.i.v
    pop.v.v local $r$
    b scan
clear:
    push.i.e 1
    conv.i.v
    ret.v

== qel_Script_solve args=3
    push.v arg #0
    pop.v.v local $cols$
    push.v arg #1
    pop.v.v local $row$
    push.v arg #2
    pop.v.v local $n$
    push.l.v $row$
    push.l.v $n$
    set.v.v eq
    bf search
    push.i.e 1
    conv.i.v
    ret.v
search:
    push.i.e 0
    pop.v.i local $count$
    push.i.e 0
    pop.v.i local $c$
try:
    push.l.v $c$
    push.l.v $n$
    set.v.v lt
    bf tried
    push.v self $tries$
    push.i.e 1
    add.i.v
    pop.v.v self $tries$
    push.l.v $c$
    push.l.v $row$
    push.l.v $cols$
    call.i qel_Script_safe 3
    conv.v.b
    bf skip
    push.l.v $c$
    push.l.v $row$
    conv.v.i
    pop.v.v local $cols$ []
    push.l.v $count$
    push.l.v $n$
    push.l.v $row$
    push.i.e 1
    add.i.v
    push.l.v $cols$
    call.i qel_Script_solve 3
    add.v.v
    pop.v.v local $count$
skip:
    push.l.v $c$
    push.i.e 1
    add.i.v
    pop.v.v local $c$
    b try
tried:
    push.l.v $count$
    ret.v

== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    push.i.e 0
    pop.v.i self $tries$
    push.i.e 0
    conv.i.v
    push.l.v $n$
    call.i array_create 2
    pop.v.v local $cols$
    push.l.v $n$
    push.i.e 0
    conv.i.v
    push.l.v $cols$
    call.i qel_Script_solve 3
    push.i 1000
    mul.i.v
    push.v self $tries$
    add.v.v
    ret.v
