; A member of each of 100 structs in an array bumped inside "with", over many rounds.
== qel_Script_Pair args=0 constructor
    push.i.e 0
    pop.v.i self $x$
    push.i.e 0
    pop.v.i self $y$
    exit.i

== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $rounds$
    push.i.e 0
    pop.v.i local $k$
make:
    push.l.v $k$
    push.i.e 100
    set.i.v lt
    bf made
    pushref fn:qel_Script_Pair
    call.i @@NewQELObject@@ 1
    push.l.v $k$
    conv.v.i
    pop.v.v local $arr$ []
    push.l.v $k$
    push.i.e 1
    add.i.v
    pop.v.v local $k$
    b make
made:
    push.i.e 0
    pop.v.i local $r$
round:
    push.l.v $r$
    push.l.v $rounds$
    set.v.v lt
    bf done
    push.i.e 0
    pop.v.i local $k$
each:
    push.l.v $k$
    push.i.e 100
    set.i.v lt
    bf next
    push.l.v $k$
    conv.v.i
    push.v local $arr$ []
    pushenv leave struct
body:
    push.v self $x$
    push.i.e 1
    add.i.v
    pop.v.v self $x$
leave:
    popenv body
    push.l.v $k$
    push.i.e 1
    add.i.v
    pop.v.v local $k$
    b each
next:
    push.l.v $r$
    push.i.e 1
    add.i.v
    pop.v.v local $r$
    b round
done:
    push.i.e 0
    push.v local $arr$ []
    push.v holder $x$
    push.i.e 99
    push.v local $arr$ []
    push.v holder $x$
    add.v.v
    ret.v
