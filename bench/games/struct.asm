; Members of one struct read, changed and written back in a loop.
== qel_Script_Point args=0 constructor
    push.i.e 0
    pop.v.i self $x$
    push.i.e 0
    pop.v.i self $y$
    push.i.e 0
    pop.v.i self $z$
    push.i.e 0
    pop.v.i self $n$
    exit.i

== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    pushref fn:qel_Script_Point
    call.i @@NewQELObject@@ 1
    pop.v.v local $s$
    push.i.e 0
    pop.v.i local $i$
loop:
    push.l.v $i$
    push.l.v $n$
    set.v.v lt
    bf done
    ; s.x += 1
    push.l.v $s$
    push.v holder $x$
    push.i.e 1
    add.i.v
    push.l.v $s$
    pop.v.v holder $x$
    ; s.y += s.x
    push.l.v $s$
    push.v holder $y$
    push.l.v $s$
    push.v holder $x$
    add.v.v
    push.l.v $s$
    pop.v.v holder $y$
    ; s.z = s.y - s.z
    push.l.v $s$
    push.v holder $y$
    push.l.v $s$
    push.v holder $z$
    sub.v.v
    push.l.v $s$
    pop.v.v holder $z$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b loop
done:
    push.l.v $s$
    push.v holder $z$
    ret.v
